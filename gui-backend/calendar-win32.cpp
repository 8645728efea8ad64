// Calendars: a month calendar control showing the date of the face's `data`, its background
// from `color`, and the `change` event with the new date in `data` when the user picks a day.
//
// Dates cross as year, month and day; the year is kept within what the control can show at
// all (1601 to 9999). A date the control still refuses leaves the shown date as it was.
#include "gui-backend/backend.h"
#include "gui-backend/draw.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>

namespace gui::backend {

namespace {

SYSTEMTIME to_system_time(int32_t year, int32_t month, int32_t day) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year < 1601 ? 1601 : year > 9999 ? 9999 : year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    return t;
}

// Reads the shown date into the face's `data`.
void read_date(HWND hwnd, uint32_t face) {
    SYSTEMTIME t{};
    if (!SendMessageW(hwnd, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t))) return;
    if (hooks.set_date) hooks.set_date(face, t.wYear, t.wMonth, t.wDay);
}

// The background from `color`.
void show_colour(HWND hwnd, const FaceSpec& f) {
    const COLORREF colour = f.color >= 0 ? draw::rgb(f.color) : GetSysColor(COLOR_BTNFACE);
    if (static_cast<COLORREF>(SendMessageW(hwnd, MCM_GETCOLOR, MCSC_BACKGROUND, 0)) != colour)
        SendMessageW(hwnd, MCM_SETCOLOR, MCSC_BACKGROUND, static_cast<LPARAM>(colour));
}

} // namespace

void made_calendar(HWND hwnd, Win& w, const FaceSpec& f) {
    // A calendar made without a date shows today's, and `data` says so.
    if (f.data_kind != FaceSpec::Data::date) read_date(hwnd, w.face);
    if (IsWindow(hwnd)) show_colour(hwnd, f);
}

void show_calendar(HWND hwnd, Win&, const FaceSpec& f, uint32_t change) {
    if (change == kColor) show_colour(hwnd, f);
    if (change != kData || f.data_kind != FaceSpec::Data::date) return;
    SYSTEMTIME now{};
    SendMessageW(hwnd, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&now));
    SYSTEMTIME t = to_system_time(f.year, f.month, f.day);
    if (now.wYear != t.wYear || now.wMonth != t.wMonth || now.wDay != t.wDay)
        SendMessageW(hwnd, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
}

LRESULT calendar_notice(HWND control, Win& w, const NMHDR& header) {
    if (header.code != MCN_SELCHANGE) return 0;
    read_date(control, w.face);
    if (IsWindow(control)) make_event(control, WM_NOTIFY, 0, 0, 0, eChange);
    return 0;
}

} // namespace gui::backend
