#pragma once
// Properties of the request/reply client's framing for any traffic: a line
// that holds bytes before a request, bytes while none waits, replies whole
// or in pieces, the line lost, a cancel, time passing. Each request sent is
// finished once; a request's reply is made only of bytes that came after it
// went out (never what the line held before, never another request's); no
// record of late or unsolicited bytes finishes a request. Shared by
// fuzz_client and the random test; needs a Qt application for its events.
#include "fuzz/link_invariants.h"
#include "link/client/client.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

namespace kpfuzz {

// A line in memory: what it holds waits to be drained; bytes are handed
// to the client as they "arrive".
class MemoryLine : public kp::Transport {
public:
    std::string Name() const override { return "memory"; }
    bool IsOpen() const override { return open; }
    void Close() override { open = false; }
    std::string Write(std::span<const uint8_t> frame) override {
        if (!open) return "closed";
        written.emplace_back(frame.begin(), frame.end());
        return "";
    }
    std::vector<uint8_t> Drain() override { return std::exchange(held, {}); }
    int64_t SilenceNs() const override { return 500'000; }

    void Arrive(const std::vector<uint8_t>& bytes) {
        emit Received(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }

    bool open = true;
    std::vector<uint8_t> held; // on the line, not yet read
    std::vector<std::vector<uint8_t>> written;
};

// Handles events for about ms milliseconds of real time.
inline void LetTimePass(int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    } while (clock.elapsed() < ms);
}

// Input: the reply timeout (1 to 4 ms), then events, each a byte (what, low
// three bits; a parameter p, high five): the line holds p bytes; p bytes
// arrive; a request is sent; the reply to the last request arrives, its
// first p bytes (0: all); time passes (p / 8 ms); the line is lost; the
// request is cancelled.
inline std::string CheckClientInput(std::span<const uint8_t> data) {
    ByteReader in(data);
    kp::Client client;
    auto line = std::make_unique<MemoryLine>();
    MemoryLine* memory = line.get();
    client.SetTransport(std::move(line));
    client.SetReplyTimeoutMs(1 + in.Byte() % 4);

    std::string why;
    int finished = 0, accepted = 0;
    std::vector<uint8_t> request, afterSend; // the request that waits, and what arrived since it went
    QObject::connect(&client, &kp::Client::Finished, [&](const kp::Exchanged& e) {
        ++finished;
        if (e.status != kp::Exchanged::Closed) return;
        const kp::Transaction& t = *e.transaction;
        if (t.result == kp::LinkResult::Late || t.result == kp::LinkResult::Unsolicited)
            why = "a request finished by a " + kp::ResultText(t) + " record";
        else if (t.request != request)
            why = "finished with another request";
        else if (t.reply.size() > afterSend.size() || !std::equal(t.reply.begin(), t.reply.end(), afterSend.begin()))
            why = "a reply of bytes that did not come after its request:" + kp::ReceivedText(t.reply);
    });
    const auto arrive = [&](const std::vector<uint8_t>& bytes) {
        if (client.Busy()) afterSend.insert(afterSend.end(), bytes.begin(), bytes.end());
        memory->Arrive(bytes);
    };
    std::vector<uint8_t> last;
    while (!in.AtEnd() && why.empty()) {
        const uint8_t op = in.Byte();
        const size_t p = op >> 3;
        switch (op & 7) {
        case 0: {
            const std::vector<uint8_t> bytes = Bytes(in, p);
            memory->held.insert(memory->held.end(), bytes.begin(), bytes.end());
            break;
        }
        case 1:
            arrive(Bytes(in, p));
            break;
        case 2: {
            const std::vector<uint8_t> frame = TakeRequest(in);
            const bool busy = client.Busy();
            const bool sent = client.Send(frame);
            if (sent == busy) why = busy ? "sent while a request waited" : "refused while none waited";
            if (sent) {
                ++accepted;
                if (client.Busy()) { // not finished at once (an open line)
                    request = frame;
                    afterSend.clear();
                    if (!memory->held.empty()) why = "the line still holds bytes after a request went out";
                }
                last = frame;
            }
            break;
        }
        case 3: {
            std::vector<uint8_t> reply = ReplyTo(last, in, false);
            if (p > 0 && p < reply.size()) reply.resize(p);
            arrive(reply);
            break;
        }
        case 4:
            LetTimePass(static_cast<int>(p / 8));
            break;
        case 5:
            memory->open = false;
            emit memory->Lost("gone");
            memory->open = true; // plugged in again for the rest
            break;
        default:
            client.Cancel();
            break;
        }
    }
    // What waits ends by its timeout.
    for (int i = 0; i < 100 && client.Busy(); ++i)
        LetTimePass(1);
    if (why.empty() && client.Busy()) why = "a request never finished";
    if (why.empty() && finished != accepted)
        why = std::to_string(accepted) + " requests sent, " + std::to_string(finished) + " finished";
    return why;
}

} // namespace kpfuzz
