// Requesters: the system's file dialog (open or save, one file or several), folder dialog and
// font dialog.
// Both block this thread until they close (messages of the program's other windows are still
// handled by the dialog's own loop) and answer the local paths chosen.
#include "gui-backend/backend.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

namespace gui::backend {

namespace {

// The dialog's file name room, in UTF-16 units (several names with their folder fit).
constexpr size_t kFileRoom = 16384;

// What the window pressed when the dialog opens holds goes: a face that captured the mouse on
// a press would otherwise keep it while the dialog has the input.
void unlock_owner() {
    ReleaseCapture();
}

// The folder item chosen last with `keep`, kept for the next folder dialog that keeps one.
PIDLIST_ABSOLUTE kept_folder = nullptr;

struct BrowseStart {
    LPARAM item = 0; // a path (wide string) or an item list
    bool is_path = true;
    bool armed = false;
};

// The folder dialog's callback: selects the start once it is up, and once more at the first
// selection change (the dialog's own first selection would otherwise win).
int CALLBACK browse_callback(HWND dialog, UINT msg, LPARAM, LPARAM data) {
    auto* start = reinterpret_cast<BrowseStart*>(data);
    if (!start || !start->item) return 0;
    if (msg == BFFM_INITIALIZED) {
        SendMessageW(dialog, BFFM_SETSELECTIONW, start->is_path, start->item);
        start->armed = true;
    } else if (msg == BFFM_SELCHANGED && start->armed) {
        start->armed = false;
        SendMessageW(dialog, BFFM_SETSELECTIONW, start->is_path, start->item);
    }
    return 0;
}

} // namespace

} // namespace gui::backend

namespace gui {

using namespace backend;

std::u16string filter_text(const FileRequest& request) {
    static const char16_t* const kDefault[] = {u"All files",    u"*.*",           u"Zan scripts",
                                               u"*.zan;*.zans", u"TINDU scripts", u"*.r",
                                               u"Text files",   u"*.txt"};
    std::u16string text;
    if (request.has_filter) {
        for (const std::u16string& s : request.filter) {
            text += s;
            text += u'\0';
        }
    } else {
        for (const char16_t* s : kDefault) {
            text += s;
            text += u'\0';
        }
    }
    text += u'\0';
    return text;
}

bool request_file(const FileRequest& request, std::vector<std::u16string>& paths) {
    unlock_owner();
    std::vector<wchar_t> buffer(kFileRoom, L'\0');
    std::wstring folder;
    if (request.has_name) {
        std::wstring name = wide(request.name);
        const size_t cut = name.rfind(L'\\');
        if (cut != std::wstring::npos) {
            // A file at a drive's root starts in the root, not in the drive's current folder.
            folder = name.substr(0, cut > 0 && name[cut - 1] == L':' ? cut + 1 : cut);
            name = name.substr(cut + 1);
        }
        if (name.size() >= kFileRoom) name.resize(kFileRoom - 1);
        std::copy(name.begin(), name.end(), buffer.begin());
    }
    const std::u16string filter = filter_text(request);
    const std::wstring filter_w(filter.begin(), filter.end());
    const std::wstring title = wide(request.title);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetForegroundWindow();
    dialog.lpstrFilter = filter_w.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = request.has_title ? title.c_str() : nullptr;
    dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (request.multi) dialog.Flags |= OFN_ALLOWMULTISELECT;
    const BOOL chosen = request.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (!chosen) return false;
    // The answer is one path, or with several files the folder followed by the names, each
    // ended by a NUL, the whole by one more.
    buffer.back() = L'\0';
    const wchar_t* first = buffer.data();
    const size_t first_length = wcslen(first);
    const wchar_t* next = first + first_length + 1;
    if (!request.multi || next >= buffer.data() + buffer.size() || *next == L'\0') {
        paths.push_back(narrow16(first, first_length));
        return true;
    }
    std::u16string dir = narrow16(first, first_length);
    if (dir.empty() || dir.back() != u'\\') dir += u'\\';
    const wchar_t* end = buffer.data() + buffer.size();
    while (next < end && *next) {
        const size_t n = wcsnlen(next, static_cast<size_t>(end - next));
        paths.push_back(dir + narrow16(next, n));
        next += n + 1;
    }
    return true;
}

bool request_font(const FontSpec& selected, bool mono, FontChoice& choice) {
    unlock_owner();
    LOGFONTW font{};
    if (selected.present) {
        if (HFONT made = make_font(selected, current_dpi)) {
            GetObjectW(made, sizeof font, &font);
            DeleteObject(made);
        }
    } else {
        font.lfHeight = -(11 * current_dpi / 72);
        font.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(font.lfFaceName, L"Courier New", LF_FACESIZE);
    }
    CHOOSEFONTW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetForegroundWindow();
    dialog.lpLogFont = &font;
    dialog.Flags = CF_SCREENFONTS | CF_PRINTERFONTS | CF_INITTOLOGFONTSTRUCT | CF_NOVERTFONTS;
    if (mono) dialog.Flags |= CF_FIXEDPITCHONLY;
    if (!ChooseFontW(&dialog)) return false;
    choice.name = narrow16(font.lfFaceName, wcsnlen(font.lfFaceName, LF_FACESIZE));
    choice.size = dialog.iPointSize / 10;
    choice.bold = font.lfWeight == 700;
    choice.italic = font.lfItalic != 0;
    return true;
}

bool request_dir(const DirRequest& request, std::u16string& path) {
    unlock_owner();
    // Room for a full path and the separator added to it.
    wchar_t buffer[MAX_PATH + 2] = {};
    if (request.has_dir) {
        const std::wstring dir = wide(request.dir);
        const size_t n = dir.size() < MAX_PATH - 1 ? dir.size() : MAX_PATH - 1;
        std::copy(dir.begin(), dir.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    }
    const std::wstring title = wide(request.title);
    BrowseStart start;
    if (request.keep && kept_folder) {
        start.item = reinterpret_cast<LPARAM>(kept_folder);
        start.is_path = false;
    } else if (request.has_dir && buffer[0]) {
        start.item = reinterpret_cast<LPARAM>(buffer);
    }
    // The dialog of the new style needs COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW info{};
    info.hwndOwner = GetForegroundWindow();
    info.lpszTitle = request.has_title ? title.c_str() : nullptr;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = browse_callback;
    info.lParam = reinterpret_cast<LPARAM>(&start);
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (!item) return false;
    wchar_t chosen[MAX_PATH + 2] = {};
    const bool ok = SHGetPathFromIDListW(item, chosen) != 0;
    if (request.keep) {
        if (kept_folder) CoTaskMemFree(kept_folder);
        kept_folder = item;
    } else {
        CoTaskMemFree(item);
    }
    if (!ok) return false;
    size_t n = wcsnlen(chosen, MAX_PATH);
    if (n == 0 || chosen[n - 1] != L'\\') chosen[n++] = L'\\';
    path = narrow16(chosen, n);
    return true;
}

} // namespace gui
