#pragma once
// "mailto:" links that open a new mail to the program's maker, and handing a
// link to the desktop.

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/Process.h"

namespace brenvik {

// The parts of a link; texts are UTF-8. The body is the two lines with a
// carriage return between them.
struct MailLink {
    std::string address;
    std::string subject;
    std::string firstBodyLine;
    std::string secondBodyLine;
};

// The mail of the About box's e-mail label: subject "Brenvik" and a body
// that is a single carriage return.
MailLink aboutMailLink();
// The error report: a prepared subject and a two-line body.
MailLink errorReportMailLink();

// The link as its parts read joined, nothing encoded but the carriage return,
// written "%0d": the form the links were designed in.
std::string joinedLink(const MailLink &link);
// The link as a URL: each part UTF-8 and percent-encoded, the carriage return
// between the body lines "%0D".
std::string encodedLink(const MailLink &link);

// Percent-encodes every byte that is not an unreserved character of a URI
// (letters, digits, "-", ".", "_", "~") or one of `kept`.
std::string percentEncode(std::string_view text, std::string_view kept = {});

// Hands `url` to the desktop's handler for it through xdg-open, started and
// not waited for: without a session broker xdg-open runs the mail program
// itself, in the foreground, for as long as the mail window stays open.
StartedProgram openWithDesktop(const std::string &url);

// How long a failing end of the launcher still counts as the link's failure.
// A launcher that has lived longer than this has handed the link over; how
// the mail program ends later is not the link's concern.
inline constexpr std::chrono::milliseconds LauncherPatience{2000};

enum class LinkOutcome {
    Pending, // the launcher still runs, within its patience
    Opened,  // it ended well, or outlived its patience
    Failed,  // it could not be started, or ended with a failure in time
};

// What handing over a link has come to so far.
LinkOutcome linkOutcome(const StartedProgram &launcher,
                        std::chrono::steady_clock::duration patience = LauncherPatience);

} // namespace brenvik
