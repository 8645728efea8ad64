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

int32_t date_key(const SYSTEMTIME& t) {
    return t.wYear * 10000 + t.wMonth * 100 + t.wDay;
}

// The date the control shows as a key (0 when it gives none), and its fields in `t`.
int32_t shown_date(HWND hwnd, SYSTEMTIME& t) {
    t = {};
    return SendMessageW(hwnd, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t)) ? date_key(t) : 0;
}

// Reads the shown date into the face's `data`; false when it is the date the face already
// holds (or the control gives none).
bool read_date(HWND hwnd, Win& w) {
    SYSTEMTIME t;
    const int32_t shown = shown_date(hwnd, t);
    if (shown == 0 || shown == w.date) return false;
    w.date = shown;
    if (hooks.set_date) hooks.set_date(w.face, t.wYear, t.wMonth, t.wDay);
    return true;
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
    SYSTEMTIME t;
    if (f.data_kind != FaceSpec::Data::date)
        read_date(hwnd, w);
    else
        w.date = shown_date(hwnd, t);
    if (IsWindow(hwnd)) show_colour(hwnd, f);
}

void show_calendar(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    if (change == kColor) show_colour(hwnd, f);
    if (change != kData || f.data_kind != FaceSpec::Data::date) return;
    SYSTEMTIME now;
    SYSTEMTIME t = to_system_time(f.year, f.month, f.day);
    if (shown_date(hwnd, now) != date_key(t) &&
        SendMessageW(hwnd, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&t)))
        w.date = date_key(t);
}

// A change is a day the user picked that differs from the face's date: the control also
// notifies when it shows a date the script set (Wine does so now and then, late, on a busy
// machine), and that is no change of the user's.
LRESULT calendar_notice(HWND control, Win& w, const NMHDR& header) {
    if (header.code != MCN_SELCHANGE) return 0;
    if (read_date(control, w) && IsWindow(control))
        make_event(control, WM_NOTIFY, 0, 0, 0, eChange);
    return 0;
}

} // namespace gui::backend
