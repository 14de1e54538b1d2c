#pragma once
// The independent libmodbus slave (kp7316-mbserver) on one end of a line,
// serving the registers given from 0 on, until it is destroyed.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kptest {

class ModbusSlave {
public:
    // Starts it and waits (bounded) until it serves.
    ModbusSlave(const QString& device, int address, const QStringList& registers) {
        process_.start(KP_BIN_DIR "/kp7316-mbserver",
                       QStringList{device, QString::number(address)} + registers);
        ok_ = process_.waitForReadyRead(5000);
    }
    ~ModbusSlave() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    ModbusSlave(const ModbusSlave&) = delete;
    ModbusSlave& operator=(const ModbusSlave&) = delete;
    bool ok() const { return ok_; }

private:
    QProcess process_;
    bool ok_ = false;
};

} // namespace kptest
