#pragma once
// A job that the backend is copying into the jobs folder, and that cannot
// end before the test lets it, however fast the disk: while the job is
// held, its spooled document is swapped for a pipe, which the test feeds.
#include <cstddef>

namespace vlcupstest {

class TestScheduler;

class JobBeingWritten {
public:
    // Returns once the backend's temporary copy holds some of `firstPart`
    // bytes (of 'P'), which are streamed to it.
    explicit JobBeingWritten(const TestScheduler &scheduler, std::size_t firstPart = 256u << 20);
    ~JobBeingWritten();
    JobBeingWritten(const JobBeingWritten &) = delete;
    JobBeingWritten &operator=(const JobBeingWritten &) = delete;

    int id() const { return id_; }
    // The bytes fed so far: the whole document once it has ended.
    std::size_t size() const { return fed_; }
    // Streams `size` more bytes to the backend's copy, a chunk at a time.
    void feed(std::size_t size);
    // Ends the document: the backend may finish the job.
    void end();

private:
    int id_ = 0;
    int pipe_ = -1;
    std::size_t fed_ = 0;
};

}  // namespace vlcupstest
