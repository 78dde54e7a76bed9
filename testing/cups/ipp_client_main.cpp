// vl_ipp_client: what the tests and private-cupsd.sh ask of a CUPS scheduler
// (the one CUPS_SERVER names), answered in numbers and names. lp and lpstat
// word their answers in the language of the caller's session, which nothing
// may read; this client asks over IPP and prints what the scheduler answered.
//
//   vl_ipp_client print QUEUE TITLE [hold]
//       Prints standard input raw to QUEUE as one job named TITLE, held
//       until released if "hold" is given; prints the job's id.
//   vl_ipp_client jobs all|completed|not-completed
//       One line per job: id, IPP job state, queue, user, title.
//   vl_ipp_client queues
//       One line per queue: name, IPP printer state, accepting jobs (1 or
//       0), device URI, state message (free text, last).
//   vl_ipp_client connects
//       Ends with status 0 when the scheduler's socket takes a connection.
//
// Lines are tab-separated; control characters in a value show as '?'.
// A refusal or failure ends with status 1 and the scheduler's reason on
// standard error.
#include <cups/cups.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string printable(const char *value) {
    std::string text = value ? value : "";
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

int failed(const char *what) {
    std::cerr << "vl_ipp_client: " << what << ": " << cupsLastErrorString() << "\n";
    return 1;
}

int print(const char *queue, const char *title, bool held) {
    const std::string document{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    cups_option_t *options = nullptr;
    int count = 0;
    if (held) count = cupsAddOption("job-hold-until", "indefinite", count, &options);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue, title, count, options);
    cupsFreeOptions(count, options);
    if (job <= 0) return failed("the job was refused");
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue, job, title, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, document.data(), document.size()) != HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(CUPS_HTTP_DEFAULT, queue) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return failed("the document was refused");
    std::cout << job << "\n";
    return 0;
}

int jobs(const std::string &which) {
    const int whichJobs = which == "all"             ? CUPS_WHICHJOBS_ALL
                          : which == "completed"     ? CUPS_WHICHJOBS_COMPLETED
                          : which == "not-completed" ? CUPS_WHICHJOBS_ACTIVE
                                                     : -2;
    if (whichJobs == -2) return 2;
    cups_job_t *list = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, nullptr, 0, whichJobs);
    if (count < 0 || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return failed("the jobs were not listed");
    for (int i = 0; i < count; ++i)
        std::cout << list[i].id << '\t' << list[i].state << '\t' << printable(list[i].dest) << '\t'
                  << printable(list[i].user) << '\t' << printable(list[i].title) << "\n";
    cupsFreeJobs(count, list);
    return 0;
}

struct QueueLine {
    std::string name, uri, message;
    int state = 0;
    bool accepting = false;
};

int queues() {
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char *const wanted[] = {"printer-name", "printer-state", "printer-is-accepting-jobs", "device-uri",
                                         "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // No queue at all is answered "not found".
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        return 0;
    }
    if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ippDelete(response);
        return failed("the queues were not listed");
    }
    std::vector<QueueLine> found;
    // Each queue is a printer group of its own; groups are parted by
    // attributes of no group.
    ipp_attribute_t *a = ippFirstAttribute(response);
    while (a) {
        while (a && ippGetGroupTag(a) != IPP_TAG_PRINTER) a = ippNextAttribute(response);
        if (!a) break;
        QueueLine &q = found.emplace_back();
        for (; a && ippGetGroupTag(a) == IPP_TAG_PRINTER; a = ippNextAttribute(response)) {
            const std::string name = ippGetName(a) ? ippGetName(a) : "";
            if (name == "printer-name") q.name = printable(ippGetString(a, 0, nullptr));
            if (name == "device-uri") q.uri = printable(ippGetString(a, 0, nullptr));
            if (name == "printer-state-message") q.message = printable(ippGetString(a, 0, nullptr));
            if (name == "printer-state") q.state = ippGetInteger(a, 0);
            if (name == "printer-is-accepting-jobs") q.accepting = ippGetBoolean(a, 0);
        }
    }
    ippDelete(response);
    for (const QueueLine &q : found)
        std::cout << q.name << '\t' << q.state << '\t' << (q.accepting ? 1 : 0) << '\t' << q.uri << '\t' << q.message
                  << "\n";
    return 0;
}

int connects() {
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                nullptr);
    if (!http) return 1;
    httpClose(http);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = 2;
    if (args.size() >= 3 && args.size() <= 4 && args[0] == "print" && (args.size() == 3 || args[3] == "hold"))
        status = print(args[1].c_str(), args[2].c_str(), args.size() == 4);
    else if (args.size() == 2 && args[0] == "jobs")
        status = jobs(args[1]);
    else if (args.size() == 1 && args[0] == "queues")
        status = queues();
    else if (args.size() == 1 && args[0] == "connects")
        status = connects();
    if (status == 2)
        std::cerr << "usage: vl_ipp_client print QUEUE TITLE [hold] | jobs all|completed|not-completed | queues | "
                     "connects\n";
    return status;
}
