#pragma once
// kp7316-cli as a script runs it: a run to its end with its output, and the
// output read by standard parsers (JSON lines, Python's csv).
#include "harness/window.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace clitest {

inline const QString kCli = KP_BIN_DIR "/kp7316-cli";

struct Result {
    bool finished = false;
    int exitCode = -1;
    QString out, err;
    QStringList ErrLines() const { return err.trimmed().split('\n', Qt::SkipEmptyParts); }
};

// The whole run; input goes to its standard input, which then ends.
inline Result Cli(const QStringList& args, const QString& program = kCli, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    Result r;
    r.finished = p.waitForFinished(20000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Each line of the output through a standard JSON parser.
inline std::vector<QJsonObject> JsonLines(const QString& out) {
    std::vector<QJsonObject> objects;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

// The output through Python's csv module: the header, then one map a row.
struct Csv {
    QStringList header;
    std::vector<std::map<QString, QString>> rows;
};
inline Csv CsvTable(const QString& out) {
    QProcess py;
    py.start("python3",
             {"-c", "import csv, io, json, sys\n"
                    "rows = csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', newline=''))\n"
                    "print(json.dumps(list(rows)))\n"});
    py.write(out.toUtf8());
    py.closeWriteChannel();
    EXPECT_TRUE(py.waitForFinished(10000));
    const QJsonArray rows = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    Csv table;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QStringList fields;
        for (const QJsonValue& v : rows[i].toArray())
            fields << v.toString();
        if (i == 0) {
            table.header = fields;
            continue;
        }
        EXPECT_EQ(fields.size(), table.header.size()) << fields.join(',').toStdString();
        std::map<QString, QString> row;
        for (qsizetype k = 0; k < fields.size() && k < table.header.size(); ++k)
            row[table.header[k]] = fields[k];
        table.rows.push_back(row);
    }
    return table;
}

// The command line copied into a program directory of the test's own, where
// it finds comm.set and COMn entries as the tool does beside itself.
struct CopiedCli {
    kptest::ProgramDir dir;
    QString program = dir.qpath() + "/kp7316-cli";
    CopiedCli() {
        // kp7316-cli runs kp7316-serve from beside itself for serve.
        for (const char* name : {"/kp7316-cli", "/kp7316-serve"}) {
            const QString from = KP_BIN_DIR + QString(name), to = dir.qpath() + name;
            EXPECT_TRUE(QFile::copy(from, to));
            QFile::setPermissions(to, QFile::permissions(from));
        }
    }
    void CommSet(const char* content) const { dir.WriteCommSet(content); }
};

} // namespace clitest
