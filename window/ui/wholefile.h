#pragma once
// A file the program writes on a person's request (an export, a saved log)
// is written whole or not at all: the content goes to a new file beside it,
// every write and the flush of what is buffered are checked (QSaveFile's own
// commit replaces the old file even when its last flush failed), and only
// when all of it went well does it replace the old file. On any failure the old file stays as it
// was, nothing is left behind, and the reason is told in the window's words
// ("磁盘空间不足", "只读文件系统", ...).
#include <QSaveFile>
#include <QString>

namespace kp {

class WholeFile {
public:
    explicit WholeFile(const QString& path);
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Appends bytes; false once anything failed (later writes do nothing).
    bool Write(const char* data, qint64 size);
    bool Write(const QByteArray& bytes) { return Write(bytes.constData(), bytes.size()); }
    // Replaces the old file; false (the old file kept) when anything failed.
    bool Commit();
    bool Failed() const { return !error_.isEmpty(); }
    const QString& Error() const { return error_; }

private:
    void Fail(int err);

    QSaveFile file_;
    QString error_;
};

// Writes bytes to path whole or not at all; false with the reason in *error.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace kp
