#pragma once
// Reading an autoconfig file (config-v1.1.xml, the format of the domains' own
// files and of the desktop clients' provider database) for its POP3 server.
// The text is hostile: bounded in size and depth, no DTD, no guessing.

#include <QByteArray>
#include <QString>

#include "setup/address.h"
#include "setup/proposal.h"

namespace setup {

inline constexpr qsizetype kMaxAutoconfigBytes = 256 * 1024;

struct AutoconfigResult {
    enum class Kind {
        kPop3,      // `proposal` holds the best POP3 server of the file
        kNoPop3,    // a well-formed file whose servers are all IMAP or others
        kNoUsable,  // POP3 servers, but none with a login this program has
        kMalformed, // not an autoconfig file, or broken XML; `detail` says where
        kTooLarge,
    };
    Kind kind = Kind::kMalformed;
    Proposal proposal; // origin and source are the caller's to set
    QString detail;
};

// The best `incomingServer type="pop3"` of `xml` for `address`: implicit TLS
// before STLS before plain, then the file's order; the first authentication
// this program can use decides the mode (password-cleartext or OAuth2: USER/
// PASS or a token; password-encrypted: APOP). %EMAILADDRESS%, %EMAILLOCALPART%
// and %EMAILDOMAIN% are filled in; a user name with another placeholder
// falls back to the address.
AutoconfigResult ReadAutoconfig(const QByteArray& xml, const Address& address);

} // namespace setup
