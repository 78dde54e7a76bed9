/*
 * Starts `openssl` in child processes, under the configuration of our engine or of the peer's, and
 * turns the digest lines it prints into a map. A list of runs can be shared out among threads,
 * which take their work from one common counter.
 */
#include "engine/tests/peer_support.h"

#include <atomic>
#include <sstream>
#include <thread>

#include "testing/paths.h"

namespace vlengtest {

std::string ourOpensslConf() { return vltest::buildDir() + "/engine/vlengine.cnf"; }

vltest::ProcessResult runOurs(const std::vector<std::string> &args, const std::string &input) {
    return vltest::runOpenssl(ourOpensslConf(), args, input);
}

vltest::ProcessResult runPeer(const std::vector<std::string> &args, const std::string &input) {
    return vltest::runOpenssl(vltest::gostPeerOpensslConf(), args, input);
}

std::vector<vltest::ProcessResult> runInParallel(const std::vector<OpensslRun> &runs, unsigned width) {
    std::vector<vltest::ProcessResult> results(runs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < width; ++w)
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker, so no two threads write the
            // same result and no lock is needed.
            for (std::size_t i; (i = next++) < runs.size();) {
                try {
                    // An exception leaving a thread's function would terminate the whole program,
                    // so its text goes into the result instead.
                    results[i] = vltest::runOpenssl(runs[i].conf, runs[i].args, runs[i].input);
                } catch (const std::exception &e) {
                    results[i].err = e.what();
                }
            }
        });
    for (std::thread &t : workers) t.join();
    return results;
}

std::map<std::string, std::string> parseDgstLines(const std::string &out) {
    std::map<std::string, std::string> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto space = line.find(" *");
        if (space == std::string::npos) continue;
        // `ab12 *dir/x` is stored as "ab12" under "dir/x".
        result[line.substr(space + 2)] = line.substr(0, space);
    }
    return result;
}

}  // namespace vlengtest
