#pragma once
// The four POP3 runs of the program: list update and retrieval, each over the
// plain connection (APOP) or TLS (USER/PASS or APOP by the protocol index).
// Each returns whether its body succeeded; all feedback goes through `ui`,
// `control` carries the run's stop flag, and on the way out its result
// becomes 1 or 3 if still 0.

#include "mail/run_control.h"
#include "mail/session_ui.h"
#include "mail/view_item.h"

namespace mail {

// Empties `items`, logs in, lists the mailbox (UIDL) and fetches every header
// not in the account's cache ("TOP n 0"), newest first; stops between
// headers once the control's result is not 0.
bool UpdateListPlain(SessionUi& ui, TViewItems& items, RunControl& control);
bool UpdateListSsl(SessionUi& ui, TViewItems& items, RunControl& control);

// Finds `item` on the server by its unique id, fetches it whole and saves it
// where the user chooses. `item` must stay valid for the whole call.
bool RetrEmailPlain(SessionUi& ui, const TViewItem& item, RunControl& control);
bool RetrEmailSsl(SessionUi& ui, const TViewItem& item, RunControl& control);

// The same retrieval, for the message window: the message is read (bounded,
// see ShownMessage) and handed to SessionUi::ShowMessage instead of saved.
bool ViewEmailPlain(SessionUi& ui, const TViewItem& item, RunControl& control);
bool ViewEmailSsl(SessionUi& ui, const TViewItem& item, RunControl& control);

// True for the protocol indexes that mean TLS (1 and 2).
inline bool IsTlsIndex(int protocolIndex) { return protocolIndex == 1 || protocolIndex == 2; }

} // namespace mail
