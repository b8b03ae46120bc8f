#pragma once
// The providers this program knows without asking the network: the large
// ones and the common Japanese ones. The table itself, with the source of
// each row, is in providers.cpp.

#include <QString>
#include <span>

#include "setup/address.h"
#include "setup/proposal.h"

namespace setup {

enum class UserForm { kAddress, kLocalPart };

struct ProviderRow {
    const char* name;    // the provider as people call it
    const char* domains; // the address domains it serves, separated by spaces
    const char* host;    // the POP3 host; empty for a provider without POP3
    quint16 port;
    Security security;
    UserForm user;
    SignIn signIn;
    const char* note;   // plain words (UTF-8) the person should read first
    const char* source; // where the row's facts come from
};

// Every row of the table.
std::span<const ProviderRow> Providers();

// The row that serves `domain` (lower-case ASCII), or nullptr.
const ProviderRow* FindProvider(const QString& domain);

// The row's proposal for `address`; for a row without POP3, host is empty.
Proposal ProposalFrom(const ProviderRow& row, const Address& address);

} // namespace setup
