// Which store the named paths ask for, and its selection: a path that is MIME mail, or a folder
// that holds MIME mail and no ".msg" file, asks for the store of MIME mail; everything else goes
// the way of ".msg" files, with its refusals.
#include "cli/opened_store.h"

#include "cli/selection_paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace cli {
namespace {

namespace fs = std::filesystem;

enum class Kind { None, Msg, Mime };

bool HasExtension(const fs::path& path, const std::string& extension) {
    std::string own = path.extension().string();
    std::transform(own.begin(), own.end(), own.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return own == extension;
}

Kind KindOfFile(const fs::path& path) {
    if (HasExtension(path, ".msg")) {
        return Kind::Msg;
    }
    return embedded::IsMimeMailFile(path.string()) ? Kind::Mime : Kind::None;
}

// The kinds of mail in a folder (below it too, when `recursive`): a bit for each.
void KindsInFolder(const fs::path& folder, bool recursive, bool& msg, bool& mime) {
    if (embedded::IsMaildir(folder.string())) {
        mime = true;
    }
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file()) {
            const Kind kind = KindOfFile(entry->path());
            msg = msg || kind == Kind::Msg;
            mime = mime || kind == Kind::Mime;
        } else if (entry->is_directory() && !entry->is_symlink()) {
            if (recursive) {
                KindsInFolder(entry->path(), true, msg, mime);
            }
        }
    }
}

// Whether the paths name MIME mail; `error` says when they name both kinds.
bool NamesMimeMail(const std::vector<std::string>& paths, bool recursive, std::string& error) {
    bool msg = false;
    bool mime = false;
    for (const std::string& given : paths) {
        std::error_code failed;
        const fs::path path = fs::canonical(given, failed);
        if (failed) {
            continue; // refused with its reason by the selection
        }
        if (fs::is_regular_file(path)) {
            const Kind kind = KindOfFile(path);
            msg = msg || kind == Kind::Msg;
            mime = mime || kind == Kind::Mime;
        } else if (fs::is_directory(path)) {
            KindsInFolder(path, recursive, msg, mime);
        }
    }
    if (msg && mime) {
        error = "one run takes either .msg files or MIME mail (.eml files, Maildir folders, mbox "
                "files), not both";
    }
    return mime;
}

} // namespace

std::unique_ptr<OpenedStore> OpenedStore::Open(const std::string& storeFolder,
                                               const std::vector<std::string>& paths,
                                               bool recursive, std::string& error) {
    auto opened = std::unique_ptr<OpenedStore>(new OpenedStore());
    std::error_code failed;
    const fs::path top = fs::canonical(storeFolder, failed);
    if (failed || !fs::is_directory(top)) {
        error = "the store folder " + storeFolder + " is not a folder";
        return nullptr;
    }
    const bool mime = NamesMimeMail(paths, recursive, error);
    if (!error.empty()) {
        return nullptr;
    }
    if (!mime) {
        SelectionPaths selection = CollectMessages(storeFolder, paths, recursive);
        if (!selection.error.empty()) {
            error = selection.error;
            return nullptr;
        }
        opened->msg = std::make_unique<embedded::MsgFolderStore>(top.string());
        for (const std::string& relative : selection.messages) {
            opened->messages.push_back(opened->msg->Message(relative));
            opened->names.push_back(relative);
            opened->messageFiles.insert(top.string() + "/" + relative);
        }
        return opened;
    }
    opened->mime = std::make_unique<embedded::MimeFolderStore>(top.string());
    for (const std::string& given : paths) {
        const fs::path path = fs::canonical(given, failed);
        if (failed) {
            error = given + ": no such file or folder";
            return nullptr;
        }
        const fs::path relative = path.lexically_relative(top);
        if (path != top && (relative.empty() || *relative.begin() == "..")) {
            error = given + " is not inside the store folder " + storeFolder;
            return nullptr;
        }
        if (fs::is_regular_file(path) && KindOfFile(path) != Kind::Mime) {
            error = given + " is neither a .eml file, a Maildir message nor an mbox file";
            return nullptr;
        }
        const std::string below = path == top ? std::string() : relative.generic_string();
        for (const auto& found : opened->mime->MessagesAt(below, recursive)) {
            opened->messages.push_back(found.id);
            opened->names.push_back(found.name);
            opened->messageFiles.insert(top.string() + "/" + found.file);
        }
    }
    return opened;
}

std::string OpenedStore::RemovalRefusal(bool removing, bool linking, bool zipping) const {
    if (!mime || !removing || (linking && !zipping)) {
        return {};
    }
    return "removing attachments from MIME mail (.eml files, Maildir folders, mbox files) takes "
           "links left for them (--remove --links, without --zip): nothing else brings them "
           "back (nothing was changed)";
}

IMAPISession* OpenedStore::OpenSession() {
    return mime ? mime->OpenSession() : msg->OpenSession();
}

embedded::EntryId OpenedStore::TopOfStore() const {
    return mime ? mime->TopOfStore() : msg->TopOfStore();
}

} // namespace cli
