// Retrieval: find the listed message on the server by its unique id, fetch it
// whole and save it where the user chooses.

#include <string>

#include "mail/frame.h"
#include "mail/safe_name.h"
#include "mail/save.h"
#include "mail/session.h"
#include "base/bytes.h"
#include "mail/row_texts.h"

namespace mail {
namespace {

constexpr std::size_t kProposedNameUnits = 16;

// The unique id of a UIDL line: what follows its first blank, trimmed.
std::string_view UniqueId(std::string_view uidlLine)
{
    return base::TrimControls(base::TextAfterFirstBlank(uidlLine));
}

// The message number of a UIDL line: what precedes its first blank, trimmed.
std::string_view MessageNumber(std::string_view uidlLine)
{
    return base::TrimControls(base::TextBeforeFirstBlank(uidlLine));
}

// Drops the status and "." lines and undoes the dot-stuffing of the transfer,
// so that the lines are the message as the server stores it.
void ToStoredMessage(base::TextLines& lines)
{
    lines.Delete(0);
    lines.Delete(lines.Count() - 1);
    for (std::size_t i = 0; i < lines.Count(); ++i)
        if (!lines[i].empty() && lines[i].front() == '.')
            lines.DropPrefix(i, 1);
}

// Save dialog, file, and the offer to show it in its folder.
BodyOutcome SaveMessage(SessionUi& ui, const mail::TViewItem& item, const base::TextLines& lines)
{
    const std::string proposed = MakeSafeFileName(GetSubject(item), kProposedNameUnits) + ".eml";
    if (const std::optional<std::string> path = ui.AskSaveFileName(proposed)) {
        if (std::optional<std::string> error = SaveLinesToFile(lines, *path))
            return {false, std::move(error)};
        if (ui.AskYesNo("保存したフォルダを開きますか？", "電子メールファイル(*.eml)の保存"))
            ui.OpenFolderAndSelect(*path);
    }
    return {ui.ModalResult() == kResultNone, std::nullopt};
}

BodyOutcome FetchAndSave(SessionUi& ui, Wire& wire, const mail::TViewItem& item, const std::string& number)
{
    ui.ShowStatus((wire.Tls() ? "Retr " : "RETR ") + number);
    base::TextLines lines;
    if (!wire.CommandLines("Retr " + number, lines)) {
        ui.ShowError("Retr", kResultAbort);
        return {};
    }
    if (lines.Count() < 3) {
        ui.ShowError("Retr.Count = " + std::to_string(lines.Count()), kResultAbort);
        return {};
    }
    ToStoredMessage(lines);
    return SaveMessage(ui, item, lines);
}

BodyOutcome RetrievalBody(SessionUi& ui, Wire& wire, const mail::TViewItem& item)
{
    ui.ShowStatus("メールの識別コードリストを取得 (UIDL)");
    base::TextLines uidl;
    if (!wire.CommandLines("UIDL", uidl)) {
        ui.ShowError("UIDL", kResultAbort);
        return {};
    }
    const std::string_view wanted = UniqueId(item.UidlLine);
    for (std::size_t i = 1; i + 1 < uidl.Count(); ++i) {
        if (UniqueId(uidl[i]) == wanted)
            return FetchAndSave(ui, wire, item, std::string(MessageNumber(uidl[i])));
    }
    return {}; // gone from the server since the list was made: nothing to say
}

bool Retrieve(SessionUi& ui, const mail::TViewItem& item, const Variant& variant)
{
    return RunSession(ui, variant, [&item](SessionUi& u, Wire& w) { return RetrievalBody(u, w, item); });
}

} // namespace

bool RetrEmailPlain(SessionUi& ui, const mail::TViewItem& item) { return Retrieve(ui, item, kPlainVariant); }
bool RetrEmailSsl(SessionUi& ui, const mail::TViewItem& item) { return Retrieve(ui, item, kTlsVariant); }

} // namespace mail
