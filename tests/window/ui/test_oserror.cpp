// System errors in the window's words: errno values, and what Qt's files report.
#include "window/ui/oserror.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The reasons a file fails for most often, and EPERM, which root meets on an immutable directory.
TEST(OsError, ErrnoValuesInChinese) {
    const struct {
        int err;
        const char* text;
    } table[] = {
        {EACCES, "没有权限"},    {EPERM, "没有权限"},          {ENOSPC, "磁盘空间不足"},
        {EROFS, "只读文件系统"}, {ENOENT, "找不到文件或目录"}, {EFBIG, "文件过大"},
    };
    for (const auto& c : table)
        EXPECT_EQ(kp::OsErrorText(c.err), c.text) << std::strerror(c.err);
    // Words given along do not replace our own.
    EXPECT_EQ(kp::OsErrorText(EACCES, "Permission denied"), "没有权限");
}

TEST(OsError, AnyOtherErrorLeadsWithChineseAndKeepsTheSystemsWords) {
    EXPECT_EQ(kp::OsErrorText(EPIPE), std::string("系统错误：") + std::strerror(EPIPE));
    EXPECT_EQ(kp::OsErrorText(ENOLCK, "no locks"), "系统错误：no locks");
    EXPECT_EQ(kp::OsErrorText(0, "the operation was refused"), "系统错误：the operation was refused");
    EXPECT_EQ(kp::OsErrorText(0), "未知错误");
}

// Qt's messages as a file reports them: an errno in Qt's words gives ours,
// any other message follows a lead for the kind of failure.
TEST(OsError, QtFileErrors) {
    const struct {
        QFileDevice::FileError error;
        QString message;
        const char* text;
    } table[] = {
        {QFileDevice::OpenError, qt_error_string(EACCES), "没有权限"},
        {QFileDevice::OpenError, qt_error_string(ENOENT), "找不到文件或目录"},
        {QFileDevice::ResourceError, qt_error_string(ENOSPC), "磁盘空间不足"},
        {QFileDevice::WriteError, qt_error_string(EROFS), "只读文件系统"},
        {QFileDevice::OpenError, qt_error_string(EMFILE), "打开的文件过多"},
        {QFileDevice::WriteError, "Filename refers to a directory",
         "写入出错：Filename refers to a directory"},
        {QFileDevice::OpenError, "odd", "无法打开文件：odd"},
        {QFileDevice::RenameError, "odd", "无法替换文件：odd"},
        {QFileDevice::UnspecifiedError, "odd", "系统错误：odd"},
        {QFileDevice::WriteError, "", "写入出错"},
    };
    for (const auto& c : table)
        EXPECT_EQ(kp::FileErrorText(c.error, c.message).toStdString(), c.text)
            << c.error << " " << c.message.toStdString();
}

TEST(OsError, RealFilesThatCannotBeOpened) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QFile missing(tmp.filePath("missing/file.txt"));
    EXPECT_FALSE(missing.open(QIODevice::WriteOnly));
    EXPECT_EQ(kp::FileErrorText(missing).toStdString(), "找不到文件或目录")
        << missing.errorString().toStdString();

    // A path through a regular file, which stops root too.
    QFile plain(tmp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QSaveFile under(tmp.filePath("plain/file.txt"));
    EXPECT_FALSE(under.open(QIODevice::WriteOnly));
    EXPECT_EQ(kp::FileErrorText(under).toStdString(), "路径中有一项不是目录")
        << under.errorString().toStdString();
}

} // namespace
