#pragma once
// System errors in the window's language. The system words its errors in
// English (or the locale's language); a message of the window says them in
// Chinese: 没有权限, 磁盘空间不足, 只读文件系统, ... and for any other error a
// Chinese lead with the system's own words.
#include <QFileDevice>
#include <QString>

#include <string>
#include <string_view>

namespace kp {

// An errno value in words: EACCES 没有权限, ENOSPC 磁盘空间不足, ...; one without
// words of its own gives "系统错误：" and `words`, or the system's text for it
// when `words` is empty.
std::string OsErrorText(int err, std::string_view words = {});

// What a failed Qt file reports, in words. Its message is the system's text
// of an errno for most failures, which gives that errno's words; any other
// message follows a lead for the kind of failure: "写入出错：…".
QString FileErrorText(QFileDevice::FileError error, const QString& message);
inline QString FileErrorText(const QFileDevice& file) {
    return FileErrorText(file.error(), file.errorString());
}

} // namespace kp
