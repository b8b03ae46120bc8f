// "Update List": UIDL, one item per listed message (last entry first), then
// "TOP n 0" for each, with the rows redrawn as their headers arrive.

#include <charconv>
#include <string>

#include "base/bytes.h"
#include "mail/frame.h"
#include "mail/session.h"

namespace mail {
namespace {

// True when the number reads back unchanged as a decimal integer, so that
// nothing but a plain number ever goes into a TOP command.
bool IsPlainNumber(std::string_view text)
{
    std::int32_t value = -1;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        value = -1;
    return std::to_string(value) == text;
}

// Fetches the headers in list order until done, failed or stopped.
void FetchHeaders(SessionUi& ui, Wire& wire, mail::TViewItems& items)
{
    const std::string count = std::to_string(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        mail::TViewItem& item = *items[i];
        const std::string number(base::TextBeforeFirstBlank(item.UidlLine));
        if (!IsPlainNumber(number)) {
            ui.ShowError("extract Num from UIDL result", kResultAbort);
        } else {
            ui.ShowStatus("TOP " + number + "(" + count + ")");
            if (!wire.CommandLines("TOP " + number + " 0", item.Header)) {
                ui.ShowError(number, kResultAbort);
                return;
            }
            if (ui.IsRowOnScreen(static_cast<int>(i)))
                ui.InvalidateList();
        }
        ui.ProcessEvents();
        if (ui.ModalResult() != kResultNone)
            return;
    }
}

BodyOutcome ListBody(SessionUi& ui, Wire& wire, mail::TViewItems& items)
{
    ui.ShowStatus("メールの識別コードリストを取得 (UIDL)");
    base::TextLines uidl;
    if (!wire.CommandLines("UIDL", uidl)) {
        ui.ShowError("UIDL", kResultAbort);
        return {};
    }
    // Lines 1 .. count-2 are the entries; the status and "." lines frame them.
    for (std::size_t i = uidl.Count() < 2 ? 0 : uidl.Count() - 2; i >= 1; --i)
        items.push_back(std::make_unique<mail::TViewItem>(uidl[i]));
    ui.SetRowCount(static_cast<int>(items.size()));
    ui.RepaintList();
    FetchHeaders(ui, wire, items);
    return {ui.ModalResult() == kResultNone, std::nullopt};
}

bool UpdateList(SessionUi& ui, mail::TViewItems& items, const Variant& variant)
{
    // No event pump between the two: the view must never ask for a row that is gone.
    items.clear();
    ui.SetRowCount(0);
    return RunSession(ui, variant, [&items](SessionUi& u, Wire& w) { return ListBody(u, w, items); });
}

} // namespace

bool UpdateListPlain(SessionUi& ui, mail::TViewItems& items) { return UpdateList(ui, items, kPlainVariant); }
bool UpdateListSsl(SessionUi& ui, mail::TViewItems& items) { return UpdateList(ui, items, kTlsVariant); }

} // namespace mail
