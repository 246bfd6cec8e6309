#pragma once

// Address blocks: what the lobby builds from address elements and what
// InitializeConnection reads back. The block is self-describing (it carries
// its own length) because InitializeConnection receives no size.

#include "netplay/DPlay.h"

#include <optional>
#include <string>
#include <vector>

namespace netplay
{

// Size of the block that `elements` make.
DWORD CompoundAddressSize(const DPCOMPOUNDADDRESSELEMENT *elements, DWORD count);
// Writes the block into `out` (at least CompoundAddressSize bytes).
void WriteCompoundAddress(const DPCOMPOUNDADDRESSELEMENT *elements, DWORD count, void *out);

struct ParsedAddress {
    GUID serviceProvider = GUID_NULL;
    std::optional<std::string> hostText; // the DPAID_INet element, without its terminator
};
// Reads a block; nothing when it is not a well-formed address block.
std::optional<ParsedAddress> ParseCompoundAddress(const void *block);

// The lobby: builds address blocks. Shared by the network service and the
// stand-in, since an address is only bytes.
IDirectPlayLobby3A *CreateLobby();

} // namespace netplay
