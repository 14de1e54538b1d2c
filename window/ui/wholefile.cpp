#include "window/ui/wholefile.h"

#include "window/ui/oserror.h"

#include <cerrno>

namespace kp {

WholeFile::WholeFile(const QString& path) : file_(path) {
    errno = 0;
    if (!file_.open(QIODevice::WriteOnly)) Fail(errno);
}

void WholeFile::Fail(int err) {
    if (Failed()) return;
    // The system's error of the call that failed; Qt's report of a write cut
    // short is "unknown error".
    error_ = err != 0 ? QString::fromStdString(OsErrorText(err)) : FileErrorText(file_);
    file_.cancelWriting();
}

bool WholeFile::Write(const char* data, qint64 size) {
    if (Failed()) return false;
    errno = 0;
    if (file_.write(data, size) != size) Fail(errno);
    return !Failed();
}

bool WholeFile::Commit() {
    if (Failed()) return false;
    // The buffered rest first, checked: QSaveFile's commit renames a file over
    // the old one even when its own last flush failed.
    errno = 0;
    if (!file_.flush() || file_.error() != QFileDevice::NoError) Fail(errno);
    if (Failed()) return false;
    errno = 0;
    if (!file_.commit()) Fail(errno);
    return !Failed();
}

bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error) {
    WholeFile file(path);
    file.Write(bytes);
    if (file.Commit()) return true;
    if (error) *error = file.Error();
    return false;
}

} // namespace kp
