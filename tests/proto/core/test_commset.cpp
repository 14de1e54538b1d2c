/*
 * Checks how a pair of numbers, CommNum and CommRate, is parsed from comm.set text, saved to disk,
 * read back, and which directory the file lives in. The file tests share a fixture that gives them
 * a fresh temporary directory, and the table-driven ones empty it between rows by calling TearDown
 * themselves. Calls that could wait on a FIFO go through Bounded, which runs them on another
 * thread and unblocks them after a time limit. ScopedEnv and ReadOnlyDir change the process
 * environment and directory permissions and undo it in their destructors, which run before the
 * fixture removes the directory.
 */
#include "proto/core/commset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pins the parser's tolerance: a bad field turns into zero by itself and the other field is still
// used, so "x,9600" gives 0 and 9600 while "3,abc" gives 3 and 0.
TEST(CommSetText, ReadsTwoFieldsAndGivesZeroForAnythingElse) {
    struct Case {
        const char* content;
        int num, rate;
    };
    // The limits are those of a signed 16-bit number: 32767 and -32768 are kept, but 40000 does
    // not fit and becomes 0 instead of wrapping. A line break separates the fields as well as a
    // comma does, blanks before a field are skipped, and a third field is ignored. A minus sign is
    // accepted, a plus sign or a decimal point makes the field zero.
    const Case table[] = {
        {"3,9600\r\n", 3, 9600},
        {"3,9600", 3, 9600},
        {"3\r\n9600\r\n", 3, 9600},
        {" 5, 19200\r\n", 5, 19200},
        {"2,14400,junk", 2, 14400},
        {"17,2400\r\n", 17, 2400},
        {"3,0\r\n", 3, 0},
        {"", 0, 0},
        {"3", 3, 0},
        {"x,9600", 0, 9600},
        {"3,abc", 3, 0},
        {"3,40000", 3, 0},
        {"-4,-9600", -4, -9600},
        {"32767,-32768", 32767, -32768},
        {"3.5,9600", 0, 9600},
        {"\x01\xff\xfe", 0, 0},
        {"+3,9600", 0, 9600},
    };
    for (const Case& c : table) {
        const kp::CommSettings s = kp::ParseCommSet(c.content);
        EXPECT_EQ(s.CommNum, c.num) << c.content;
        EXPECT_EQ(s.CommRate, c.rate) << c.content;
    }
}

// A directory of its own for each test, removed afterwards.
class CommSetFile : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::string path; // dir/comm.set

    // mkdtemp replaces the X characters inside the buffer it is given, so the template has to be a
    // writable string, and dir is set from it only after the call. If it fails, dir stays empty
    // and the test body does not run.
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "kp-commset-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr) << std::strerror(errno);
        dir = name;
        path = (dir / "comm.set").string();
    }
    // Also called in the middle of tests to clear out the previous row. The error_code overload
    // does not report failures by throwing, and removing a directory that is already gone is not
    // an error, so a second call does no harm.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The stream is a temporary, so it is flushed and closed by the end of the statement and the
    // next call sees the whole content. The name may contain a subdirectory, which has to exist
    // already.
    void Put(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    // Reads through a symlink, and gives an empty string when the file cannot be opened.
    std::string Bytes(const std::string& name = "comm.set") const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // A set makes the comparison independent of the order in which the system lists the directory.
    // Subdirectories are named but not entered.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
    // The kind of entry at comm.set itself (a symlink is not followed).
    std::filesystem::file_type Kind() const { return std::filesystem::symlink_status(path).type(); }
    // Uses stat, so unlike Kind() it follows a symlink and reports the target's mode. The mask
    // drops the file type and keeps the permission bits; a failed stat gives 0.
    mode_t Mode(const std::string& name = "comm.set") const {
        struct stat st {};
        return ::stat((dir / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// Runs the call on a thread of its own. When it is still blocked after a
// bound, `release` gives the FIFO at comm.set the peer it waits for, so that
// the test fails instead of hanging.
template <class T>
std::optional<T> Bounded(std::function<T()> call, const std::function<void(std::future<T>&)>& release) {
    // A future made by std::async waits for its thread when it is destroyed. Returning early while
    // the call is blocked would therefore hang here, which is why release has to let the call
    // finish first.
    std::future<T> pending = std::async(std::launch::async, std::move(call));
    if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return pending.get();
    release(pending);
    return std::nullopt;
}

// The release step opens the FIFO for writing without blocking. Such an open fails at once when
// nobody is reading, hence the check of fd before the close. Closing the last writer gives the
// blocked reader its end of file.
std::optional<kp::CommSettings> ReadBounded(const std::string& path) {
    return Bounded<kp::CommSettings>([path] { return kp::ReadCommSet(path); },
                                     [path](std::future<kp::CommSettings>& pending) {
                                         // A writer that comes and goes: the open returns and the read ends.
                                         const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                                         if (fd >= 0) ::close(fd);
                                         pending.wait();
                                     });
}

// Opening a FIFO for reading with O_NONBLOCK succeeds even without a writer, and lets a writer
// blocked in open go on.
std::optional<kp::CommSetWriteResult> WriteBounded(const std::string& path, int16_t num, int16_t rate) {
    return Bounded<kp::CommSetWriteResult>([=] { return kp::WriteCommSet(path, num, rate); },
                                           [path](std::future<kp::CommSetWriteResult>& pending) {
                                               // A reader held open until the short line has gone into the
                                               // pipe.
                                               const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
                                               // The wait comes before the close: with the reader
                                               // gone, a write into the pipe would raise SIGPIPE or
                                               // fail with EPIPE.
                                               pending.wait();
                                               if (fd >= 0) ::close(fd);
                                           });
}

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied because setenv may invalidate the pointer getenv returned. A null
    // value removes the variable, while "" sets it to an empty text; the settings tests need both.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty old_ means the variable did not exist before, so it is removed again and not set to
    // an empty text.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the wrong moment.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Kept as a pointer and used again in the destructor, so the name must outlive the object; the
    // callers pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A directory this user cannot write while the object lives. Root writes
// through permission bits, so for root the directory is made immutable
// (chattr +i), which the kernel refuses root too. ok() is false where the
// file system cannot do it.
class ReadOnlyDir {
public:
    explicit ReadOnlyDir(const std::filesystem::path& dir) : dir_(dir) { ok_ = Set(true); }
    ~ReadOnlyDir() {
        if (ok_) Set(false);
    }
    ReadOnlyDir(const ReadOnlyDir&) = delete;
    ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
    bool ok() const { return ok_; }

private:
    // Ordinary users get mode 0555 and back to 0755. For root, a successful chattr is not taken as
    // proof: access must also report the directory as unwritable before ok() becomes true.
    // Switching off needs just the command's success.
    bool Set(bool on) const {
        if (::geteuid() != 0) return ::chmod(dir_.c_str(), on ? 0555 : 0755) == 0;
        const std::string command =
            std::string("chattr ") + (on ? "+i" : "-i") + " '" + dir_.string() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0 && (!on || ::access(dir_.c_str(), W_OK) != 0);
    }
    std::filesystem::path dir_;
    bool ok_ = false;
};

TEST(SettingsPlace, SystemProgramDirectories) {
    // Repeated and trailing slashes do not matter, but the match is on the whole directory:
    // /usr/bin/tools is not a system program directory although /usr/bin is. A relative path does
    // not count either.
    const struct {
        const char* dir;
        bool system;
    } table[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/usr//bin", true},
        {"/usr/local/bin", true},
        {"/bin", true},
        {"/usr/sbin", true},
        {"/usr/lib/kp7316", false},
        {"/opt/kp7316/bin", false},
        {"/home/user/bin", false},
        {"usr/bin", false},
        {"", false},
        {"/usr/bin/tools", false},
    };
    for (const auto& c : table)
        EXPECT_EQ(kp::IsSystemProgramDir(c.dir), c.system) << '"' << c.dir << '"';
}

TEST_F(CommSetFile, SettingsBesideTheProgramOrInTheUsersConfigurationDirectory) {
    namespace fs = std::filesystem;
    const fs::path program = dir / "program", xdg = dir / "xdg", home = dir / "home";
    for (const fs::path& d : {program, xdg, home})
        fs::create_directory(d);
    const std::string xdgDir = (xdg / "kp7316").string(), homeDir = (home / ".config/kp7316").string();
    // The result points to storage owned by the C library that a later lookup may overwrite, so
    // the directory is copied into accountDir right away.
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    // Normalised because the result is compared as text, and the account database may spell the
    // home with doubled slashes or dot segments.
    const std::string accountDir = (fs::path(account->pw_dir) / ".config/kp7316").lexically_normal().string();
    const char* const kUnset = nullptr;
    // The rows walk down the order of choice. The program's directory wins if it is writable or
    // already holds comm.set; then come an absolute XDG_CONFIG_HOME, HOME, and last the account's
    // home. A system directory such as /usr/bin is passed over even when root could write there.
    const struct {
        const char* name;
        bool readOnly, commSetThere;
        const char* programDir; // nullptr: the test's program directory
        const char* xdgConfigHome;
        const char* homeVar;
        std::string expected;
    } table[] = {
        {"writable, no comm.set", false, false, nullptr, xdg.c_str(), home.c_str(), program.string()},
        {"writable, comm.set there", false, true, nullptr, xdg.c_str(), home.c_str(), program.string()},
        {"read-only, comm.set there", true, true, nullptr, xdg.c_str(), home.c_str(), program.string()},
        {"read-only, no comm.set", true, false, nullptr, xdg.c_str(), home.c_str(), xdgDir},
        {"read-only, XDG_CONFIG_HOME unset", true, false, nullptr, kUnset, home.c_str(), homeDir},
        {"read-only, XDG_CONFIG_HOME empty", true, false, nullptr, "", home.c_str(), homeDir},
        {"read-only, XDG_CONFIG_HOME relative", true, false, nullptr, "config", home.c_str(), homeDir},
        {"read-only, neither variable: the account's home", true, false, nullptr, kUnset, kUnset, accountDir},
        {"/usr/bin, writable for root or not", false, false, "/usr/bin", xdg.c_str(), home.c_str(), xdgDir},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // The lock of the previous row has been released by now, so the program directory can be
        // changed. Both the removal and the new comm.set have to come before the directory is
        // locked again.
        fs::remove(program / "comm.set");
        if (c.commSetThere) Put("program/comm.set", "3,9600\r\n");
        // Optional, so that rows without readOnly lock nothing. emplace builds the object in
        // place, which it needs since it cannot be copied.
        std::optional<ReadOnlyDir> locked;
        if (c.readOnly && !locked.emplace(program).ok())
            GTEST_SKIP() << "this file system cannot make a directory read-only";
        const ScopedEnv x("XDG_CONFIG_HOME", c.xdgConfigHome), h("HOME", c.homeVar);
        const std::string programDir = c.programDir ? c.programDir : program.string();
        EXPECT_EQ(kp::SettingsDir(programDir), c.expected);
        EXPECT_EQ(kp::CommSetPath(programDir), (fs::path(c.expected) / "comm.set").string());
        // COMn entries: the program's directory first, then the configuration directory.
        std::vector<std::string> entries{programDir};
        // Only an absolute path counts. The unset, empty and relative rows all fall through to
        // HOME; indexing the empty text is fine because its first character is the terminating
        // zero.
        if (c.xdgConfigHome && c.xdgConfigHome[0] == '/')
            entries.push_back(xdgDir);
        else
            entries.push_back(c.homeVar ? homeDir : accountDir);
        // The list does not depend on whether the program directory is writable. For /usr/bin,
        // that directory still comes first although the settings go to xdgDir.
        EXPECT_EQ(kp::PortEntryDirs(programDir), entries);
    }
}

// The configuration directory and its missing parents are made on the first
// save, for the user alone; the next start reads the file from there.
TEST_F(CommSetFile, FirstSaveMakesTheConfigurationDirectory) {
    namespace fs = std::filesystem;
    // Neither "not-yet" nor "config" exists, so the save has to make three levels, the last being
    // kp7316.
    const fs::path program = dir / "program", xdg = dir / "not-yet" / "config";
    fs::create_directory(program);
    const ScopedEnv x("XDG_CONFIG_HOME", xdg.c_str());
    ReadOnlyDir locked(program);
    if (!locked.ok()) GTEST_SKIP() << "this file system cannot make a directory read-only";
    const std::string path = kp::CommSetPath(program.string());
    ASSERT_EQ(path, (xdg / "kp7316" / "comm.set").string());
    // Comparing the text with "" rather than testing ok() prints the reason when the save fails.
    ASSERT_EQ(kp::WriteCommSet(path, 3, 9600).text, "");
    EXPECT_EQ(Bytes("not-yet/config/kp7316/comm.set"), "3,9600\r\n");
    // 0077 selects the group and other bits. Mode() would also give 0 for a missing directory, but
    // the content check above has already found the file in it.
    EXPECT_EQ(Mode("not-yet/config/kp7316") & 0077, 0u) << "the directory is the user's alone";
    EXPECT_FALSE(fs::exists(program / "comm.set"));
    // The path is worked out afresh, as a new start of the program would do, and must lead to the
    // file just saved.
    const kp::CommSettings back = kp::ReadCommSet(kp::CommSetPath(program.string()));
    EXPECT_EQ(back.CommNum, 3);
    EXPECT_EQ(back.CommRate, 9600);
    // A directory that cannot be made: the reason names it with the system's error, and nothing is written.
    Put("blocker", "");
    // A regular file stands where a directory is needed, so the result names that path, the first
    // one that cannot be made, and not the kp7316 below it.
    const kp::CommSetWriteResult why =
        kp::WriteCommSet((dir / "blocker" / "kp7316" / "comm.set").string(), 3, 9600);
    EXPECT_FALSE(why.ok());
    EXPECT_EQ(why.dir, (dir / "blocker").string());
    EXPECT_EQ(why.error, EEXIST) << why.text;
    EXPECT_EQ(why.text, (dir / "blocker").string() + ": " + std::strerror(EEXIST));
    EXPECT_FALSE(why.notRegularFile);
    EXPECT_EQ(Bytes("blocker"), "");
}

TEST_F(CommSetFile, WritesEightBytesAndReadsThemBack) {
    // One digit, a comma, four digits and CR LF make the eight bytes.
    EXPECT_EQ(kp::FormatCommSet(3, 9600), "3,9600\r\n");
    ASSERT_EQ(kp::WriteCommSet(path, 3, 9600).text, "");
    EXPECT_EQ(Bytes(), "3,9600\r\n");
    ASSERT_EQ(kp::WriteCommSet(path, 2, 14400).text, "");
    EXPECT_EQ(Bytes(), "2,14400\r\n");
    const kp::CommSettings back = kp::ReadCommSet(path);
    EXPECT_EQ(back.CommNum, 2);
    EXPECT_EQ(back.CommRate, 14400);
    EXPECT_EQ(Entries(), std::set<std::string>{"comm.set"}) << "no temporary is left behind";
}

// A directory the system does not let this user write: its errno comes back
// with its words, and the old file stays.
TEST_F(CommSetFile, ASaveTheSystemRefusesGivesItsErrno) {
    Put("comm.set", "3,9600\r\n");
    // The file itself stays writable; what is locked is the directory around it. Overwriting
    // comm.set in place would therefore still work, so the expected refusal shows that a save has
    // to create an entry in the directory.
    ReadOnlyDir locked(dir);
    if (!locked.ok()) GTEST_SKIP() << "this file system cannot make a directory read-only";
    const kp::CommSetWriteResult why = kp::WriteCommSet(path, 2, 14400);
    // Root is stopped by the immutable flag (EPERM), anyone else by the permission bits.
    const int expected = ::geteuid() == 0 ? EPERM : EACCES;
    EXPECT_EQ(why.error, expected) << why.text;
    EXPECT_EQ(why.text, std::strerror(expected));
    // dir is filled when a directory could not be made, as in the "blocker" case; here the
    // directory exists and the field stays empty.
    EXPECT_EQ(why.dir, "");
    EXPECT_FALSE(why.notRegularFile);
    EXPECT_EQ(Bytes(), "3,9600\r\n");
}

TEST_F(CommSetFile, OnlyARegularFileIsReadAndNothingBlocks) {
    // 4090 blanks plus the six characters of "7,4800" fill 4096 bytes exactly and are read. With
    // six more blanks the digits begin at offset 4096, so the first 4 KiB hold nothing but blanks
    // and both numbers are 0.
    const std::string spaces(4090, ' ');
    const struct {
        const char* name;
        std::function<void()> make;
        int num, rate;
    } cases[] = {
        {"missing", [] {}, 0, 0},
        {"regular file", [&] { Put("comm.set", "3,9600\r\n"); }, 3, 9600},
        {"symlink to a regular file",
         [&] {
             Put("real", "5,19200\r\n");
             // The relative target is resolved from the link's own directory, not from the working
             // directory.
             std::filesystem::create_symlink("real", path);
         },
         5, 19200},
        {"FIFO", [&] { ::mkfifo(path.c_str(), 0644); }, 0, 0},
        {"symlink to a FIFO",
         [&] {
             ::mkfifo((dir / "pipe").c_str(), 0644);
             std::filesystem::create_symlink("pipe", path);
         },
         0, 0},
        {"directory", [&] { std::filesystem::create_directory(path); }, 0, 0},
        {"symlink to a directory", [&] { std::filesystem::create_directory_symlink(dir, path); }, 0, 0},
        {"line ending at 4 KiB", [&] { Put("comm.set", spaces + "7,4800"); }, 7, 4800},
        {"line past 4 KiB", [&] { Put("comm.set", spaces + "      7,4800"); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreating the directory under the same name keeps dir and path valid for the lambdas,
        // which run after this reset.
        TearDown();
        std::filesystem::create_directory(dir);
        c.make();
        const std::optional<kp::CommSettings> read = ReadBounded(path);
        ASSERT_TRUE(read.has_value()) << "the read blocked";
        EXPECT_EQ(read->CommNum, c.num);
        EXPECT_EQ(read->CommRate, c.rate);
    }
}

TEST_F(CommSetFile, SaveGoesPastStaleTemporariesAndKeepsModeAndSymlink) {
    using Names = std::set<std::string>;
    // A new file gets 0644 and an existing one keeps its mode, here 0640. A leftover comm.set.new,
    // whether a directory or a read-only file, must neither stop the save nor be removed by it, so
    // it appears again in the expected entries.
    const struct {
        const char* name;
        std::function<void()> make;
        Names after; // every entry of the directory after the save
        mode_t mode;
    } cases[] = {
        {"first save", [] {}, {"comm.set"}, 0644},
        {"over an old file",
         [&] {
             Put("comm.set", "5,19200\r\n");
             ::chmod(path.c_str(), 0640);
         },
         {"comm.set"},
         0640},
        {"stale comm.set.new directory",
         [&] { std::filesystem::create_directory(dir / "comm.set.new"); },
         {"comm.set", "comm.set.new"},
         0644},
        {"stale read-only comm.set.new",
         [&] {
             Put("comm.set.new", "junk");
             ::chmod((dir / "comm.set.new").c_str(), 0444);
         },
         {"comm.set", "comm.set.new"},
         0644},
        {"symlink to a regular file",
         [&] {
             Put("real", "5,19200\r\n");
             std::filesystem::create_symlink("real", path);
         },
         {"comm.set", "real"},
         0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::create_directory(dir);
        c.make();
        // Noted before the save, since a save that replaced the link with a regular file would
        // otherwise skip the checks meant to catch it.
        const bool linked = Kind() == std::filesystem::file_type::symlink;
        ASSERT_EQ(kp::WriteCommSet(path, 2, 14400).text, "");
        EXPECT_EQ(Bytes(), "2,14400\r\n");
        EXPECT_EQ(Entries(), c.after);
        EXPECT_EQ(Mode(), c.mode);
        if (linked) {
            EXPECT_EQ(Kind(), std::filesystem::file_type::symlink) << "the link is kept";
            // The new bytes must reach the link's target; replacing the link would leave "5,19200"
            // in real.
            EXPECT_EQ(Bytes("real"), "2,14400\r\n");
        }
    }
}

TEST_F(CommSetFile, SaveRefusesWhatIsNotARegularFileAndLeavesItAlone) {
    using Type = std::filesystem::file_type;
    // A dangling symlink is refused too, unlike a missing comm.set, which counts as a first save.
    const struct {
        const char* name;
        std::function<void()> make;
        Type kind;
    } cases[] = {
        {"FIFO", [&] { ::mkfifo(path.c_str(), 0644); }, Type::fifo},
        {"symlink to a FIFO",
         [&] {
             ::mkfifo((dir / "pipe").c_str(), 0644);
             std::filesystem::create_symlink("pipe", path);
         },
         Type::symlink},
        {"directory", [&] { std::filesystem::create_directory(path); }, Type::directory},
        {"symlink to nothing", [&] { std::filesystem::create_symlink("gone", path); }, Type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::create_directory(dir);
        c.make();
        const std::set<std::string> before = Entries();
        // Opening a FIFO for writing can wait for a reader without end, hence the bounded call.
        const std::optional<kp::CommSetWriteResult> why = WriteBounded(path, 2, 14400);
        ASSERT_TRUE(why.has_value()) << "the save blocked";
        EXPECT_EQ(why->text, "comm.set is not a regular file");
        EXPECT_TRUE(why->notRegularFile);
        EXPECT_EQ(Kind(), c.kind);
        // For the dangling link this also shows that its target "gone" was not created.
        EXPECT_EQ(Entries(), before) << "nothing is added or removed";
    }
}

} // namespace
