#pragma once
// Commissioning new sensors one by one. New sensors all arrive at the same
// address, so before they can share a line each is given one of its own,
// alone on the line: the installer connects one new sensor, the
// commissioner finds it with the address query, reads it there, checks that
// nothing answers at the address it will give, and waits for the go; then
// it writes the address, asks the sensor for its address again and reads it
// there as proof. Then it waits for that sensor to be taken off and the next
// new one connected. Anything else on the line stops it with the reason:
// two or more sensors answering the query (connect only the new one), a
// sensor with an address given before in this run or with any address but
// the new sensors' one, a sensor already at the address to give, a write
// the sensor refuses or does not confirm. Nothing is written without Go().
#include "link/client/client.h"
#include "proto/modbus/frame.h"
#include "proto/sensor/model.h"

#include <QObject>
#include <QTimer>

#include <optional>
#include <set>
#include <string>

namespace kp {

struct CommissionPlan {
    int from = 1;         // the address new sensors come with
    int next = 2;         // the first address to give; then upwards, skipping `from`
    int count = 0;        // how many sensors to address; 0: until stopped
    int askEveryMs = 300; // how often the line is asked who is there, while waiting
};

// Why commissioning ended.
enum class CommissionStop {
    Done,           // the plan's count of sensors is addressed
    Stopped,        // Stop() while nothing was half done
    Interrupted,    // Stop() between the write and its confirmation: the sensor may have its new address
    Several,        // two or more sensors answered the address query
    InUse,          // the sensor has an address given earlier in this run (address)
    NotNew,         // the sensor has another address than the new sensors' (address)
    QueryUnfounded, // a sensor answered the query with `from`, but no read answers there
    Taken,          // something answers at the address to give (address)
    Refused,        // the sensor refused the write (the exception in transaction)
    NotConfirmed,   // after the write the sensor does not answer at its new address (address)
    NoAddressLeft,  // no address is left to give (249 reached)
    Unclear,        // the line gave no clean answer three times in a row (transaction)
    Port,           // the line went away or is not open (detail)
};

struct CommissionEnd {
    CommissionStop why = CommissionStop::Stopped;
    int address = 0;                        // the address the reason is about
    std::optional<Transaction> transaction; // the exchange that showed it
    std::string detail;                     // Port: in the system's words
    int addressed = 0;                      // sensors addressed in this run
};

// Whether the plan can run: from and next are device addresses and differ.
bool ValidPlan(const CommissionPlan& plan);
// The address after `given` to give next: upwards, skipping `from` and those given; 0 when none is left.
int NextFreeAddress(int given, int from, const std::set<int>& taken);

class Commissioner : public QObject {
    Q_OBJECT
public:
    // Works on this client, whose line must be open; the client is not owned.
    explicit Commissioner(Client& client, QObject* parent = nullptr);
    ~Commissioner() override;

    // Starts waiting for the first new sensor. The plan must be valid.
    void Start(const CommissionPlan& plan);
    // The go for the write that NewSensor proposed.
    void Go();
    // Ends at once (Finished comes with Stopped or Interrupted).
    void Stop();
    bool Running() const { return state_ != State::Idle; }
    bool AwaitingGo() const { return state_ == State::AwaitingGo; }
    // The address the next new sensor gets.
    int NextAddress() const { return next_; }
    // How many sensors were addressed in this run.
    int Given() const { return static_cast<int>(given_.size()); }

signals:
    // Waiting for a new sensor: the one addressed last is still connected
    // (its address), or the line is clear for the next one (0).
    void Waiting(int stillConnected);
    // A new sensor answers at `from` with this reading, nothing answers at
    // `to`: the write waits for Go().
    void NewSensor(int from, int to, const kp::Reading& reading);
    // The sensor answers at its new address, with this reading as proof.
    void Addressed(int address, const kp::Reading& reading);
    void Finished(const kp::CommissionEnd& end);

private:
    enum class State {
        Idle,
        Pausing,      // until the next address query
        Asking,       // the address query while waiting
        Reading,      // a read at `from`: the sensor found, and its reading
        CheckingFree, // a read at the address to give: nothing may answer
        AwaitingGo,
        Writing,      // the address change
        ConfirmQuery, // the address query after the write
        ConfirmRead,  // a read at the new address
    };

    void Send(State state, const Frame& frame);
    void Answered(const Exchanged& e);
    void Asked(const Transaction& t);
    void AskAgain(int afterMs);
    void Finish(CommissionStop why, int address = 0, const std::optional<Transaction>& t = std::nullopt,
                const std::string& detail = "");

    Client& client_;
    CommissionPlan plan_;
    State state_ = State::Idle;
    bool sending_ = false; // a request of ours is on the line
    int next_ = 0;         // the address to give now
    std::set<int> given_;
    int lastGiven_ = 0; // still connected until the line was seen empty
    bool sawEmpty_ = true;
    bool severalOnce_ = false; // the last query looked like several sensors: asked once more
    int faults_ = 0;           // unclear answers in a row
    Reading found_;
    QTimer pause_;
};

} // namespace kp
