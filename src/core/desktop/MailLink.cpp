#include "core/desktop/MailLink.h"

#include "core/desktop/AboutInfo.h"

namespace brenvik {

MailLink aboutMailLink() {
    return {about::SupportEmail, "Brenvik", "", ""};
}

MailLink errorReportMailLink() {
    return {about::SupportEmail, "Ошибка приложения Brenvik", "Уважаемый автор программы Brenvik!",
            "Мною была обнаружена ошибка. Адрес ошибки - ..."};
}

std::string joinedLink(const MailLink &link) {
    return "mailto:" + link.address + "?subject=" + link.subject + "&body=" + link.firstBodyLine + "%0d" +
           link.secondBodyLine;
}

std::string encodedLink(const MailLink &link) {
    // The "@" between the mailbox and the domain stays as it is; everything
    // else that a mail program could read as syntax ("&", "=", "?", blanks)
    // is encoded.
    return "mailto:" + percentEncode(link.address, "@") + "?subject=" + percentEncode(link.subject) +
           "&body=" + percentEncode(link.firstBodyLine + "\r" + link.secondBodyLine);
}

std::string percentEncode(std::string_view text, std::string_view kept) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved || kept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 0x0F];
        }
    }
    return out;
}

StartedProgram openWithDesktop(const std::string &url) {
    return StartedProgram({"xdg-open", url});
}

LinkOutcome linkOutcome(const StartedProgram &launcher, std::chrono::steady_clock::duration patience) {
    if (!launcher.started())
        return LinkOutcome::Failed;
    // The age is taken before the end: a launcher seen running past its
    // patience and ending just after is still judged by when it ended.
    const auto age = launcher.age();
    if (const std::optional<ProgramEnd> end = launcher.end())
        return end->status != 0 && end->after <= patience ? LinkOutcome::Failed : LinkOutcome::Opened;
    return age > patience ? LinkOutcome::Opened : LinkOutcome::Pending;
}

} // namespace brenvik
