#include "protocol/MessageTypes.h"

namespace
{
struct Delivery {
    bool sendable;
    bool guaranteed;
};

constexpr Delivery kNone{false, false};
constexpr Delivery kPlain{true, false};
constexpr Delivery kGuaranteed{true, true};

// Indexed by type code.
constexpr Delivery kDelivery[kLastDpmType + 1] = {
    kNone,       // 0
    kPlain,      // 1 bare header
    kGuaranteed, // 2 player join
    kNone,       // 3
    kGuaranteed, // 4 user state
    kPlain,      // 5 user font
    kNone,       kNone,  kNone,
    kNone,                                                                       // 9 chat
    kGuaranteed,                                                                 // 10 kill player
    kPlain,      kPlain, kPlain, kPlain, kPlain,                                 // 11-15 remote control, ping
    kNone,       kNone,  kNone,                                                  // 16-18
    kGuaranteed,                                                                 // 19 pen record
    kPlain,      kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, // 20-28
    kGuaranteed,                                                                 // 29 erase all
    kPlain,      kPlain,                                                         // 30, 31
};

Delivery DeliveryOf(int type)
{
    return type >= 0 && type <= kLastDpmType ? kDelivery[type] : kNone;
}
} // namespace

bool DpmIsSendable(int type)
{
    return DeliveryOf(type).sendable;
}

bool DpmIsRecordType(int type)
{
    return type >= 1 && type <= 5;
}

bool DpmIsCanvasType(int type)
{
    return type >= 18 && type <= kLastDpmType;
}

bool DpmIsGuaranteed(int type)
{
    return DeliveryOf(type).guaranteed;
}
