#include "core/desktop/FileAssociation.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/base/IoError.h"
#include "core/desktop/ClassRegistry.h"
#include "core/settings/UserFiles.h"

namespace brenvik {

namespace {

const char *const TypeKey = "Brenvik";
// The line that tells the desktop entry a build or portable copy wrote from
// one an installed copy owns, which has none.
const std::string BuildCopyMark = "X-Brenvik-Build=true";

void writeFile(const std::string &folder, const std::string &path, const std::string &bytes) {
    std::string held;
    bool missing = false;
    if (readWholeFile(path, held, missing) && held == bytes)
        return;
    if (!makeFolders(folder) || !replaceFile(path, bytes))
        throw BrenvikError("Cannot create file \"" + path + "\". " + std::strerror(errno));
}

// Whether a cache made from `source` has to be made again.
bool outOfDate(const std::string &cache, const std::string &source) {
    std::error_code error;
    const auto made = std::filesystem::last_write_time(cache, error);
    if (error)
        return true;
    const auto changed = std::filesystem::last_write_time(source, error);
    return error || made < changed;
}

// Whether `path` is a desktop entry that a build or portable copy wrote.
bool isBuildCopyEntry(const std::string &path) {
    std::string entry;
    bool missing = false;
    return readWholeFile(path, entry, missing) && ("\n" + entry).find("\n" + BuildCopyMark + "\n") != std::string::npos;
}

} // namespace

std::vector<ClassEntry> classEntries(const FileType &type, const std::string &executable) {
    const std::string typeKey = TypeKey;
    return {
        {type.extension, type.description},
        {typeKey + "\\DefaultIcon", executable + ", 0"},
        {typeKey + "\\shell\\open\\command", executable + " \"%1\""},
    };
}

void writeClassEntries(const std::string &storePath, const std::string &executable) {
    for (const FileType &type : BrenvikFileTypes) {
        ClassRegistry registry(storePath);
        for (const ClassEntry &entry : classEntries(type, executable)) {
            // A key that cannot be opened leaves no current key, and the
            // write then reports the failure.
            registry.OpenKey(entry.key);
            registry.WriteDefaultString(entry.value);
            registry.CloseKey();
        }
    }
}

std::string mimePackage() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const FileType &type : BrenvikFileTypes) {
        xml += std::string("  <mime-type type=\"") + type.mimeType + "\">\n";
        xml += std::string("    <comment>") + type.description + "</comment>\n";
        xml += std::string("    <comment xml:lang=\"ru\">") + type.russianDescription + "</comment>\n";
        xml += std::string("    <icon name=\"") + IconName + "\"/>\n";
        xml += std::string("    <glob pattern=\"*") + type.extension + "\"/>\n";
        xml += "  </mime-type>\n";
    }
    return xml + "</mime-info>\n";
}

std::string execArgument(const std::string &argument) {
    static constexpr std::string_view Reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    for (const char ch : argument) {
        arg += ch;
        if (ch == '%')
            arg += '%';
    }
    if (arg.find_first_of(Reserved) != std::string::npos) {
        std::string quoted = "\"";
        for (const char ch : arg) {
            if (ch == '"' || ch == '`' || ch == '$' || ch == '\\')
                quoted += '\\';
            quoted += ch;
        }
        arg = quoted + "\"";
    }
    // The string-value escapes are undone before the quoting, so they are
    // applied after it: a backslash of the path ends up as four.
    std::string value;
    for (const char ch : arg) {
        switch (ch) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += ch;
        }
    }
    return value;
}

std::string desktopEntry(const std::string &executable) {
    std::string mimeTypes;
    for (const FileType &type : BrenvikFileTypes)
        mimeTypes += std::string(type.mimeType) + ";";
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=Brenvik\n"
                       "Icon=") +
           IconName +
           "\n"
           "Exec=" +
           execArgument(executable) +
           " %f\n"
           "MimeType=" +
           mimeTypes +
           "\n"
           "Categories=Office;ContactManagement;\n"
           "Terminal=false\n" +
           BuildCopyMark + "\n";
}

std::string mimePackagePath(const std::string &dataHome) {
    return dataHome + "/mime/packages/brenvik.xml";
}

std::string desktopEntryPath(const std::string &dataHome) {
    return dataHome + "/applications/brenvik.desktop";
}

std::string iconPath(const std::string &dataHome) {
    return dataHome + "/icons/hicolor/scalable/apps/" + IconName + ".svg";
}

void writeDesktopAssociation(const std::string &dataHome, const std::string &executable, const std::string &iconSvg) {
    writeFile(dataHome + "/mime/packages", mimePackagePath(dataHome), mimePackage());
    writeFile(dataHome + "/applications", desktopEntryPath(dataHome), desktopEntry(executable));
    writeFile(dataHome + "/icons/hicolor/scalable/apps", iconPath(dataHome), iconSvg);
}

std::vector<StartedProgram> refreshDesktopCaches(const std::string &dataHome) {
    std::vector<StartedProgram> started;
    const std::string mime = dataHome + "/mime";
    if (outOfDate(mime + "/mime.cache", mimePackagePath(dataHome)))
        started.emplace_back(std::vector<std::string>{"update-mime-database", mime});
    const std::string applications = dataHome + "/applications";
    if (outOfDate(applications + "/mimeinfo.cache", desktopEntryPath(dataHome)))
        started.emplace_back(std::vector<std::string>{"update-desktop-database", applications});
    return started;
}

bool isInstalledCopy(const std::string &executable) {
    const std::size_t slash = executable.find_last_of('/');
    return slash != std::string::npos && isInstalledFolder(executable.substr(0, slash));
}

bool isInstalledFolder(const std::string &folder) {
    if (!folder.ends_with("/bin"))
        return false;
    const std::string prefix = folder.substr(0, folder.size() - 4);
    struct stat info {};
    return ::stat((prefix + "/share/applications/brenvik.desktop").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool installedCopyFilesFound(const std::string &executable, const std::string &dataHome,
                             const std::vector<std::string> &systemFolders) {
    struct stat info {};
    for (const std::string &folder : systemFolders)
        if (::stat(desktopEntryPath(folder).c_str(), &info) == 0)
            return true;
    std::string entry;
    bool missing = false;
    if (!readWholeFile(desktopEntryPath(dataHome), entry, missing)) {
        // A FIFO, a device or a file too large to be a desktop entry is no
        // installed copy's, and is replaced; an entry that cannot be read
        // for another reason may be one, and is left alone.
        return !missing && errno != ENXIO && errno != EFBIG;
    }
    // A build copy's entry, this one's or one that has moved since, is
    // brought up to date; so is one that names this copy, written before
    // the mark was.
    if (isBuildCopyEntry(desktopEntryPath(dataHome)))
        return false;
    return ("\n" + entry).find("\nExec=" + execArgument(executable) + " %f\n") == std::string::npos;
}

std::vector<StartedProgram> RegisterFileTypes(const std::string &executable, const std::string &dataHome,
                                              const std::string &iconSvg,
                                              const std::vector<std::string> &systemFolders) {
    writeClassEntries(classesStorePath(dataHome), executable);
    if (isInstalledCopy(executable) || installedCopyFilesFound(executable, dataHome, systemFolders)) {
        // A build copy's entry, from before the install, would stand before
        // the installed one, and the menu would start that build copy.
        if (!isBuildCopyEntry(desktopEntryPath(dataHome)) || ::unlink(desktopEntryPath(dataHome).c_str()) != 0)
            return {};
        std::vector<StartedProgram> started;
        started.emplace_back(std::vector<std::string>{"update-desktop-database", dataHome + "/applications"});
        return started;
    }
    writeDesktopAssociation(dataHome, executable, iconSvg);
    return refreshDesktopCaches(dataHome);
}

} // namespace brenvik
