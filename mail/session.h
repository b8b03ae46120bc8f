#pragma once
// The four POP3 runs of the program: list update and retrieval, each over the
// plain connection (APOP) or TLS (USER/PASS or APOP by the protocol index).
// Each returns whether its body succeeded; all feedback goes through `ui`,
// and on the way out the progress dialog's result becomes 1 or 3 if still 0.

#include "mail/session_ui.h"
#include "mail/view_item.h"

namespace mail {

// Empties `items`, logs in, lists the mailbox (UIDL) and fetches every header
// ("TOP n 0"), newest first; stops between headers once the dialog's result
// is not 0.
bool UpdateListPlain(SessionUi& ui, mail::TViewItems& items);
bool UpdateListSsl(SessionUi& ui, mail::TViewItems& items);

// Finds `item` on the server by its unique id, fetches it whole and saves it
// where the user chooses. `item` must stay valid for the whole call.
bool RetrEmailPlain(SessionUi& ui, const mail::TViewItem& item);
bool RetrEmailSsl(SessionUi& ui, const mail::TViewItem& item);

// True for the protocol indexes that mean TLS (1 and 2).
inline bool IsTlsIndex(int protocolIndex) { return protocolIndex == 1 || protocolIndex == 2; }

} // namespace mail
