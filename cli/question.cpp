#include "question.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cctype>
#include <cstdio>
#include <iostream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kpcli {

Question::Question() = default;
Question::~Question() = default;

void Question::Ask(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    line_.clear();
    asking_ = true;
    if (ended_) {
        // After the signal's connections are made: the answer never comes within Ask.
        QTimer::singleShot(0, this, [this] { Give(false); });
        return;
    }
#ifndef _WIN32
    if (!notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &Question::Readable);
    }
    notifier_->setEnabled(true);
#else
    // No notifier for a console: the line is read as it is typed.
    std::string answer;
    if (!std::getline(std::cin, answer)) ended_ = true;
    line_ = answer;
    QTimer::singleShot(0, this, [this] { Give(!ended_ && (line_ == "y" || line_ == "yes")); });
#endif
}

void Question::Readable() {
#ifndef _WIN32
    // A byte at a time: nothing after the answer's line is taken from the input.
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
        ended_ = true;
        return Give(false);
    }
    if (c != '\n') {
        line_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return;
    }
    while (!line_.empty() && std::isspace(static_cast<unsigned char>(line_.back())))
        line_.pop_back();
    Give(line_ == "y" || line_ == "yes");
#endif
}

void Question::Give(bool yes) {
    if (!asking_) return;
    asking_ = false;
    if (notifier_) notifier_->setEnabled(false);
#ifndef _WIN32
    // An answer that was not typed (a pipe, a file) ends the question's line itself.
    if (!::isatty(STDIN_FILENO)) std::fputs(ended_ ? "\n" : yes ? "y\n" : "n\n", stderr);
#endif
    emit Answered(yes);
}

} // namespace kpcli
