#pragma once
// The real main window for tests, with message boxes recorded instead of
// shown, and a program directory of the test's own.
#include "window/ui/frmmain.h"
#include "window/ui/startup.h"

#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kptest {

using RecordingBoxes = kp::RecordingMessageBoxes;

// A program directory: where comm.set and COMn entries live.
class ProgramDir {
public:
    ProgramDir() { dir_.setAutoRemove(true); }
    std::string path() const { return dir_.path().toStdString(); }
    QString qpath() const { return dir_.path(); }
    std::string commSet() const { return path() + "/comm.set"; }
    void WriteCommSet(const std::string& content) const {
        std::ofstream(commSet(), std::ios::binary) << content;
    }
    std::string ReadCommSet() const {
        std::ifstream in(commSet(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Maps COMn to a device (a symlink in the program directory).
    void MapPort(int n, const QString& device) const;

private:
    QTemporaryDir dir_;
};

// Makes the message boxes of a window; they log what they show into the
// window's `messages`.
using BoxMaker = std::function<std::unique_ptr<kp::MessageBoxes>(std::vector<kp::Message>* log)>;

struct Window {
    std::vector<kp::Message> messages;
    std::unique_ptr<kp::FrmMain> f;
    // Without a maker every box is recorded and closed at once.
    explicit Window(const std::string& programDir, const BoxMaker& boxes = {})
        : f(std::make_unique<kp::FrmMain>(programDir, boxes ? boxes(&messages)
                                                            : std::make_unique<RecordingBoxes>(&messages))) {
        kp::StartUp(*f);
    }
    kp::FrmMain* operator->() const { return f.get(); }
    std::string LastMessage() const { return messages.empty() ? "" : messages.back().text; }
};

// Which lamp is in front: "red", "yellow" or "green".
std::string FrontLamp(const kp::FrmMain& f);

} // namespace kptest
