#include "core/desktop/ClassRegistry.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings/UserFiles.h"

namespace brenvik {

namespace {

const std::string Header = "REGEDIT4";
const std::string Root = "HKEY_CLASSES_ROOT";

// One value line of a key (a value may run over several lines) or any other
// line found there, kept as it was read.
struct Entry {
    bool isDefault = false;
    std::string text;
};

struct Key {
    std::string name; // full name, root included
    std::vector<Entry> entries;
};

using Store = std::vector<Key>;

// Key names compare as the registry compares them: without regard to case.
bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::vector<std::string> splitLines(const std::string &bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Scans a quoted string that starts at `text[pos]` == '"'. Returns the
// position after its closing quote, or npos when it is not closed here.
std::size_t skipQuoted(std::string_view text, std::size_t pos) {
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\')
            ++pos;
        else if (text[pos] == '"')
            return pos + 1;
    }
    return std::string_view::npos;
}

std::optional<Store> parse(const std::string &bytes) {
    Store store;
    // A file left empty counts as a store without keys; anything else must
    // be ours, or we would overwrite somebody's file.
    if (bytes.empty())
        return store;
    const std::vector<std::string> lines = splitLines(bytes);
    if (lines.empty() || lines.front() != Header)
        return std::nullopt;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            store.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (line.empty() || store.empty())
            continue;

        Entry entry;
        entry.isDefault = line.starts_with("@=");
        entry.text = line;
        std::size_t dataStart = std::string::npos;
        if (entry.isDefault) {
            dataStart = 2;
        } else if (line.front() == '"') {
            const std::size_t nameEnd = skipQuoted(line, 0);
            if (nameEnd != std::string::npos && nameEnd < line.size() && line[nameEnd] == '=')
                dataStart = nameEnd + 1;
        }
        if (dataStart != std::string::npos && dataStart < line.size() && line[dataStart] == '"') {
            // A string may hold line breaks: it runs to its closing quote.
            std::string text = line;
            std::size_t end = skipQuoted(text, dataStart);
            while (end == std::string::npos && i + 1 < lines.size()) {
                text += '\n';
                text += lines[++i];
                end = skipQuoted(text, dataStart);
            }
            // A string still open at the end of the file is damage, not one
            // of ours: written back with keys after it, it would swallow
            // them on the next read, and every write would add them again.
            if (end == std::string::npos)
                return std::nullopt;
            entry.text = text;
        } else if (dataStart != std::string::npos) {
            // Other data (hex, dword) continues while a line ends in '\'.
            while (!entry.text.empty() && entry.text.back() == '\\' && i + 1 < lines.size()) {
                entry.text += '\n';
                entry.text += lines[++i];
            }
        }
        store.back().entries.push_back(std::move(entry));
    }
    return store;
}

std::string serialise(const Store &store) {
    std::string out = Header + "\n\n";
    for (const Key &key : store) {
        out += "[" + key.name + "]\n";
        for (const Entry &entry : key.entries)
            out += entry.text + "\n";
        out += "\n";
    }
    return out;
}

std::string quoted(const std::string &value) {
    std::string out = "\"";
    for (const char ch : value) {
        if (ch == '\\' || ch == '"')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string fullName(std::string_view path) {
    return path.empty() ? Root : Root + "\\" + std::string(path);
}

// Adds every key of `path` that the store lacks, parents first. Returns the
// key itself and whether anything was added.
std::pair<Key *, bool> ensureKey(Store &store, const std::string &path) {
    bool added = false;
    Key *key = nullptr;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = path.find('\\', from);
        const std::string name = fullName(std::string_view(path).substr(0, end));
        auto found = std::find_if(store.begin(), store.end(), [&](const Key &k) { return sameName(k.name, name); });
        if (found == store.end()) {
            store.push_back({name, {}});
            added = true;
            key = &store.back();
        } else {
            key = &*found;
        }
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return {key, added};
}

std::optional<Store> load(const std::string &storePath) {
    std::string bytes;
    bool missing = false;
    if (!readWholeFile(storePath, bytes, missing))
        return missing ? std::optional<Store>(Store{}) : std::nullopt;
    return parse(bytes);
}

bool save(const std::string &storePath, const Store &store) {
    const std::size_t slash = storePath.find_last_of('/');
    if (slash != std::string::npos && !makeFolders(storePath.substr(0, slash)))
        return false;
    return replaceFile(storePath, serialise(store));
}

} // namespace

RegistryError::RegistryError(const std::string &valueName)
    : BrenvikError("Failed to set data for '" + valueName + "'") {}

std::string classesStorePath(const std::string &dataHome) {
    return dataHome + "/brenvik/classes.reg";
}

ClassRegistry::ClassRegistry(std::string storePath) : storePath_(std::move(storePath)) {}

bool ClassRegistry::OpenKey(const std::string &path) {
    currentKey_.reset();
    std::optional<Store> store = load(storePath_);
    if (!store)
        return false;
    if (ensureKey(*store, path).second && !save(storePath_, *store))
        return false;
    currentKey_ = path;
    return true;
}

void ClassRegistry::WriteDefaultString(const std::string &value) {
    if (!currentKey_)
        throw RegistryError("");
    std::optional<Store> store = load(storePath_);
    if (!store)
        throw RegistryError("");
    // The key may have gone since it was opened; writing brings it back.
    Key &key = *ensureKey(*store, *currentKey_).first;
    const std::string text = "@=" + quoted(value);
    auto found = std::find_if(key.entries.begin(), key.entries.end(), [](const Entry &e) { return e.isDefault; });
    if (found != key.entries.end())
        found->text = text;
    else
        key.entries.insert(key.entries.begin(), {true, text});
    if (!save(storePath_, *store))
        throw RegistryError("");
}

void ClassRegistry::CloseKey() {
    currentKey_.reset();
}

} // namespace brenvik
