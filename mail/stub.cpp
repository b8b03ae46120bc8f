// Placeholder until the sessions land.
#include "mail/safe_name.h"
#include "mail/session.h"

namespace mail {
// Items are cleared before the false return, so a caller's rows from an earlier update don't
// outlive the failure.
bool UpdateListPlain(SessionUi&, mime::TViewItems& items) { items.clear(); return false; }
bool UpdateListSsl(SessionUi&, mime::TViewItems& items) { items.clear(); return false; }
// Fails without reporting anything through the SessionUi.
bool RetrEmailPlain(SessionUi&, const mime::TViewItem&) { return false; }
bool RetrEmailSsl(SessionUi&, const mime::TViewItem&) { return false; }
std::string MakeSafeFileName(std::string_view text, std::size_t) { return std::string(text); }
}
