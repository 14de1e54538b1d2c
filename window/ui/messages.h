#pragma once
// Message boxes go through one seam, so that tests can stand in for the
// person who closes them.
#include <QWidget>

#include <string>
#include <vector>

namespace kp {

inline constexpr const char* kProgramTitle = "TR5204光照度传感器随机软件";

enum class MsgIcon { None, Exclamation };

struct Message {
    Message(std::string text, MsgIcon icon = MsgIcon::None, std::string title = "")
        : text(std::move(text)), icon(icon), title(std::move(title)) {}
    std::string text;
    MsgIcon icon;
    std::string title; // the box shows this; "" gives the program's title
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows a modal box with one OK button and returns once it is closed.
    virtual void Show(QWidget* parent, const Message& message) = 0;
};

// The real modal box.
class QtMessageBoxes : public MessageBoxes {
public:
    void Show(QWidget* parent, const Message& message) override;
};

// For unattended runs (tests, the benchmark): every box is recorded and closed at once.
class RecordingMessageBoxes : public MessageBoxes {
public:
    explicit RecordingMessageBoxes(std::vector<Message>* log) : log_(log) {}
    void Show(QWidget*, const Message& message) override { log_->push_back(message); }

private:
    std::vector<Message>* log_;
};

// The title a box shows.
std::string ShownTitle(const Message& message);

} // namespace kp
