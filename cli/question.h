#pragma once
// A question for the person at the terminal: asked on standard error, its
// answer a line of standard input, read while the event loop runs (so that
// Ctrl-C still ends the command).
#include <QObject>

#include <memory>
#include <string>

class QSocketNotifier;

namespace kpcli {

class Question : public QObject {
    Q_OBJECT
public:
    Question();
    ~Question() override;

    // Shows the text (no line break after it) and waits for the answer.
    void Ask(const std::string& text);

signals:
    // y or yes, in any case; anything else, or the end of the input, is no.
    void Answered(bool yes);

private:
    void Readable();
    void Give(bool yes);

    std::unique_ptr<QSocketNotifier> notifier_;
    std::string line_;
    bool asking_ = false;
    bool ended_ = false; // standard input has ended: every later answer is no
};

} // namespace kpcli
