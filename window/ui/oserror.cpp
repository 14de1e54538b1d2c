#include "window/ui/oserror.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>

namespace kp {

namespace {

struct ErrnoWords {
    int err;
    const char* words;
};

// EPERM is what an immutable file or directory gives root: for the user it
// is the same as EACCES.
const ErrnoWords kErrnoWords[] = {
    {EACCES, "没有权限"},
    {EPERM, "没有权限"},
    {ENOSPC, "磁盘空间不足"},
#ifdef EDQUOT
    {EDQUOT, "超出磁盘配额"},
#endif
    {EROFS, "只读文件系统"},
    {ENOENT, "找不到文件或目录"},
    {ENOTDIR, "路径中有一项不是目录"},
    {EISDIR, "是一个目录"},
    {EEXIST, "文件已存在"},
    {ENOTEMPTY, "目录不是空的"},
    {EMFILE, "打开的文件过多"},
    {ENFILE, "系统中打开的文件过多"},
    {EIO, "输入/输出错误"},
    {EFBIG, "文件过大"},
    {ENAMETOOLONG, "文件名过长"},
    {ELOOP, "符号链接的层数过多"},
    {EBUSY, "设备或资源忙"},
    {ETXTBSY, "文件正被使用"},
    {EXDEV, "不能跨文件系统移动"},
    {ENODEV, "没有这个设备"},
    {ENXIO, "没有这个设备或地址"},
    {ENOMEM, "内存不足"},
    {EAGAIN, "资源暂时不可用"},
    {EINTR, "操作被中断"},
    {EINVAL, "无效的参数"},
};

const char* WordsOf(int err) {
    for (const ErrnoWords& e : kErrnoWords)
        if (e.err == err) return e.words;
    return nullptr;
}

// The errno that a Qt file's message words, 0 when none of ours. Qt words an
// errno with qt_error_string; on Windows a file reports the system's own
// error codes instead, which are not errno values.
int ErrnoOfMessage(const QString& message) {
#ifndef _WIN32
    for (const ErrnoWords& e : kErrnoWords)
        if (qt_error_string(e.err) == message) return e.err;
#else
    (void)message;
#endif
    return 0;
}

const char* Lead(QFileDevice::FileError error) {
    switch (error) {
    case QFileDevice::OpenError:
        return "无法打开文件";
    case QFileDevice::ReadError:
        return "读取出错";
    case QFileDevice::WriteError:
        return "写入出错";
    case QFileDevice::ResourceError:
        return "系统资源不足";
    case QFileDevice::RenameError:
        return "无法替换文件";
    case QFileDevice::RemoveError:
        return "无法删除文件";
    case QFileDevice::PositionError:
        return "无法定位文件";
    case QFileDevice::ResizeError:
        return "无法改变文件大小";
    case QFileDevice::PermissionsError:
        return "无法设置文件权限";
    case QFileDevice::CopyError:
        return "无法复制文件";
    case QFileDevice::AbortError:
        return "操作已取消";
    case QFileDevice::TimeOutError:
        return "操作超时";
    default:
        return "系统错误";
    }
}

} // namespace

std::string OsErrorText(int err, std::string_view words) {
    if (const char* ours = WordsOf(err)) return ours;
    if (words.empty()) {
        if (err == 0) return "未知错误";
        words = std::strerror(err);
    }
    return "系统错误：" + std::string(words);
}

QString FileErrorText(QFileDevice::FileError error, const QString& message) {
    if (const int err = ErrnoOfMessage(message)) return QString::fromUtf8(WordsOf(err));
    const QString lead = QString::fromUtf8(Lead(error));
    return message.isEmpty() ? lead : lead + "：" + message;
}

} // namespace kp
