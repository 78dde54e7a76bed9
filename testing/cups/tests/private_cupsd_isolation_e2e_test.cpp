// What keeps other local users away from a running private queue, whose
// documents are PINs: the folder its socket lies in, the policy behind the
// socket, and a backend that writes into its own folder only and follows
// no link. The other user is "nobody"; becoming it needs root.
#include "testing/cups/private_cupsd.h"
#include "testing/other_user.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vltest;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;

namespace {

const std::string kQueue = PrivateCupsd::kQueue;

ProcessResult asOtherUser(const PrivateCupsd &cupsd, std::vector<std::string> argv, const std::string &input = {}) {
    ProcessOptions options;
    options.env["CUPS_SERVER"] = cupsd.server();
    options.input = input;
    return runProcess(vltest::asOtherUser(argv), options);
}

// Prints `text` as the scheduler's owner and returns the job's id; a held
// job waits for release().
int printAsOwner(const PrivateCupsd &cupsd, const std::string &text, bool held = false) {
    return cupsd.print(text, "owner's envelope", held);
}

void release(const PrivateCupsd &cupsd, int id) {
    cupsd.runTool({"lp", "-i", kQueue + "-" + std::to_string(id), "-H", "resume"});
}

// The delivered jobs once the scheduler lists job `id` as done, its backend
// gone: the queue runs its jobs in order, so every job accepted before it
// is done too.
std::vector<PrintedJob> jobsThrough(const PrivateCupsd &cupsd, int id) {
    for (int i = 0; i < 1000; ++i) {
        const std::vector<QueuedJob> completed = cupsd.listJobs("completed");
        if (std::any_of(completed.begin(), completed.end(), [id](const QueuedJob &job) { return job.id == id; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cupsd.jobs();
}

std::string ownName() {
    const passwd *own = ::getpwuid(::geteuid());
    return own ? own->pw_name : std::to_string(::geteuid());
}

// Lets every local user pass through a folder of the owner's while it
// lives: through the socket's folder, so that the policy alone stands
// between them and the queue; through the jobs folder, so that the files'
// own modes alone keep the envelopes.
class OpenedFolder {
public:
    explicit OpenedFolder(std::string folder) : folder_(std::move(folder)) { ::chmod(folder_.c_str(), 0711); }
    ~OpenedFolder() { ::chmod(folder_.c_str(), 0700); }
    OpenedFolder(const OpenedFolder &) = delete;
    OpenedFolder &operator=(const OpenedFolder &) = delete;

private:
    std::string folder_;
};

const char *socketFolder() { return std::getenv("VL_CUPSD_STATE_DIR"); }

class PrivateQueueIsolation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canActAsOtherUser()) GTEST_SKIP() << kNeedsRootForOtherUser;
        cupsd_.removeJobs();
    }

    // Each thing another user might do to the queue is refused; the
    // owner's held job outlives it and no forged job is delivered.
    void expectEveryAttackRefused() {
        const int held = printAsOwner(cupsd_, "owner's envelope", true);
        struct Attack {
            const char *what;
            std::vector<std::string> argv;
        };
        const std::vector<Attack> attacks{
            {"print a forged envelope", {"lp", "-d", kQueue, "-o", "raw"}},
            {"print in the owner's name", {"lp", "-U", "root", "-d", kQueue, "-o", "raw"}},
            {"point the queue at a folder of its own", {"lpadmin", "-p", kQueue, "-v", "vlcapture:/tmp"}},
            {"add a queue of its own", {"lpadmin", "-p", "Other", "-E", "-v", "vlcapture:/tmp"}},
            {"delete the queue", {"lpadmin", "-x", kQueue}},
            {"stop the queue", {"cupsdisable", kQueue}},
            {"make it refuse jobs", {"cupsreject", kQueue}},
            {"cancel the owner's jobs", {"cancel", "-a", kQueue}},
            {"release the owner's held job", {"lp", "-i", kQueue + "-" + std::to_string(held), "-H", "resume"}},
            {"list the jobs", {"lpstat", "-W", "all", "-o"}},
        };
        for (const Attack &attack : attacks) {
            const ProcessResult r = asOtherUser(cupsd_, attack.argv, "forged envelope\n");
            EXPECT_NE(r.exitCode, 0) << attack.what << " was allowed: " << r.out;
        }

        // The one queue as it was: enabled, accepting, writing to the owner's folder.
        const std::vector<QueueState> queues = cupsd_.queues();
        ASSERT_EQ(queues.size(), 1u);
        EXPECT_EQ(queues[0].name, kQueue);
        EXPECT_NE(queues[0].state, kQueueStopped);
        EXPECT_TRUE(queues[0].accepting);
        EXPECT_EQ(queues[0].deviceUri, "vlcapture:" + cupsd_.jobsDir());
        const std::vector<QueuedJob> jobs = cupsd_.listJobs("all");
        for (const QueuedJob &job : jobs) EXPECT_EQ(job.user, ownName()) << "job " << job.id << " " << job.title;
        EXPECT_THAT(jobs, Contains(AllOf(Field(&QueuedJob::id, held), Field(&QueuedJob::state, kJobHeld))))
            << "the owner's job is no longer held";
        release(cupsd_, held);
        const int last = printAsOwner(cupsd_, "owner's second envelope");
        jobsThrough(cupsd_, held);
        std::vector<std::string> delivered;
        for (const PrintedJob &job : jobsThrough(cupsd_, last)) delivered.push_back(job.data);
        EXPECT_EQ(delivered, (std::vector<std::string>{"owner's envelope", "owner's second envelope"}));
    }

    PrivateCupsd cupsd_;
};

TEST_F(PrivateQueueIsolation, AnotherUserCannotReachTheSocket) {
    EXPECT_NE(asOtherUser(cupsd_, ippConnectsCommand()).exitCode, 0);
    expectEveryAttackRefused();
}

// Were the socket's folder ever open, the scheduler itself still tells its
// owner from everyone else by the peer credentials of the socket, not by a
// name the client states.
TEST_F(PrivateQueueIsolation, ThePolicyRefusesAnotherUserOnTheSocket) {
    OpenedFolder opened(socketFolder());
    ASSERT_EQ(asOtherUser(cupsd_, ippConnectsCommand()).exitCode, 0) << "the socket should be reachable for this test";
    expectEveryAttackRefused();

    // A Print-Job written by hand, which claims the owner's name in the
    // request and in the peer-credential scheme libcups uses.
    const char forge[] = R"(
import socket, struct, sys
def attr(tag, name, value):
    return bytes([tag]) + struct.pack('>H', len(name)) + name.encode() + struct.pack('>H', len(value)) + value.encode()
body = (struct.pack('>HHI', 0x0200, 0x0002, 1) + b'\x01' + attr(0x47, 'attributes-charset', 'utf-8')
        + attr(0x48, 'attributes-natural-language', 'en')
        + attr(0x45, 'printer-uri', 'ipp://localhost/printers/' + sys.argv[2])
        + attr(0x42, 'requesting-user-name', 'root') + b'\x03' + b'forged envelope\n')
head = 'POST /printers/%s HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\n' % (
    sys.argv[2], len(body))
if sys.argv[3]:
    head += 'Authorization: %s\r\n' % sys.argv[3]
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(head.encode() + b'\r\n' + body)
print(s.recv(4096).split(b'\r\n')[0].decode())
)";
    for (const std::string authorization : {"", "PeerCred root"}) {
        const ProcessResult r =
            // Debian's python3: one found in root's PATH may lie where nobody cannot run it.
            asOtherUser(cupsd_, {"/usr/bin/python3", "-c", forge, cupsd_.server(), kQueue, authorization});
        EXPECT_NE(r.out.find(" 401 "), std::string::npos) << "'" << authorization << "': " << r.out << r.err;
    }
    const int last = printAsOwner(cupsd_, "owner's envelope");
    for (const PrintedJob &job : jobsThrough(cupsd_, last)) EXPECT_NE(job.data, "forged envelope\n");
}

TEST_F(PrivateQueueIsolation, AnotherUserCannotReadAnEnvelope) {
    const int id = printAsOwner(cupsd_, "PIN 12345678");
    ASSERT_EQ(jobsThrough(cupsd_, id).size(), 1u);
    OpenedFolder socket(socketFolder());
    const ProcessResult listing = asOtherUser(cupsd_, {"ls", "-A", cupsd_.jobsDir()});
    EXPECT_NE(listing.exitCode, 0);
    EXPECT_EQ(listing.out, "");

    OpenedFolder jobs(cupsd_.jobsDir());
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(cupsd_.jobsDir()))
        files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 2u);  // the job's data and its description
    for (const std::string &file : files) {
        const ProcessResult r = asOtherUser(cupsd_, {"cat", file});
        EXPECT_NE(r.exitCode, 0) << file;
        EXPECT_EQ(r.out, "") << file;
    }
}

}  // namespace

// The backend takes no folder from the device URI, which the scheduler's
// owner can change: its jobs land where the queue was made to put them.
TEST(PrivateQueueBackend, WritesIntoItsOwnFolderWhateverTheDeviceUri) {
    PrivateCupsd cupsd;
    cupsd.removeJobs();
    TempDir elsewhere;
    cupsd.runTool({"lpadmin", "-p", kQueue, "-v", "vlcapture:" + elsewhere.path()});
    const int id = printAsOwner(cupsd, "envelope");
    const std::vector<PrintedJob> jobs = jobsThrough(cupsd, id);
    cupsd.runTool({"lpadmin", "-p", kQueue, "-v", "vlcapture:" + cupsd.jobsDir()});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, "envelope");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// Links planted under the names the next job will take, for every second
// of the next two minutes, and under plain temporary names, are neither
// followed nor replaced.
TEST(PrivateQueueBackend, FollowsNoLinkPlantedInItsFolder) {
    PrivateCupsd cupsd;
    cupsd.removeJobs();
    TempDir outside;
    writeFile(outside.file("victim"), "victim's own text\n");
    const int id = printAsOwner(cupsd, "PIN 12345678", true);
    const std::string job = "-job-" + std::to_string(id);
    // Where a backend might write before naming the job, too.
    std::filesystem::create_symlink(outside.file("victim"), cupsd.jobsDir() + "/.job-" + std::to_string(id) + ".data");
    std::filesystem::create_symlink(outside.file("made-through-a-link"),
                                    cupsd.jobsDir() + "/.job-" + std::to_string(id) + ".meta");
    std::set<std::string> plantedStamps;
    std::size_t links = 2;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 120; ++t) {
        char stamp[32];
        std::tm utc{};
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", gmtime_r(&t, &utc));
        const std::string base = cupsd.jobsDir() + "/" + stamp + job;
        std::filesystem::create_symlink(outside.file("victim"), base + ".data");
        std::filesystem::create_symlink(outside.file("made-through-a-link"), base + ".meta");
        std::filesystem::create_symlink(outside.file("victim"), base + "-2.data");
        plantedStamps.insert(stamp);
        links += 3;
    }
    release(cupsd, id);
    const std::vector<PrintedJob> jobs = jobsThrough(cupsd, id);

    EXPECT_EQ(readFile(outside.file("victim")), "victim's own text\n");
    EXPECT_FALSE(std::filesystem::exists(outside.file("made-through-a-link")));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, "PIN 12345678");
    std::vector<std::string> regularFiles;
    std::size_t linksLeft = 0;
    for (const auto &entry : std::filesystem::directory_iterator(cupsd.jobsDir())) {
        if (entry.is_symlink())
            ++linksLeft;
        else
            regularFiles.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(regularFiles.size(), 2u) << "a leftover beside the job's data and description";
    if (!plantedStamps.count(regularFiles[0].substr(0, 15)))
        GTEST_SKIP() << "the job came after the two minutes that links were planted for";
    EXPECT_EQ(linksLeft, links) << "a planted link was replaced";
}
