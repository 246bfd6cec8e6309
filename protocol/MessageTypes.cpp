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

// Indexed by type code. Everything that changes a canvas or a participant's
// record is always delivered: a lost stroke would leave one canvas unlike
// the others for good.
constexpr Delivery kDelivery[kLastDpmType + 1] = {
    kNone,       // 0
    kGuaranteed, // 1 bare header
    kGuaranteed, // 2 player join
    kNone,       // 3
    kGuaranteed, // 4 user state
    kGuaranteed, // 5 user font
    kNone,       kNone,  kNone,
    kNone,                                                                       // 9 chat
    kGuaranteed,                                                                 // 10 kill player
    kPlain,      kPlain, kPlain, kPlain, kPlain,                                 // 11-15 remote control, ping
    kNone,       kNone,  kNone,                                                  // 16-18
    kGuaranteed,                                                                 // 19 pen record
    kGuaranteed, kGuaranteed, kGuaranteed, kGuaranteed, kGuaranteed, kGuaranteed, kGuaranteed, kGuaranteed,
    kGuaranteed,                                                                 // 20-28 drawing
    kGuaranteed,                                                                 // 29 erase all
    kGuaranteed, kGuaranteed,                                                    // 30, 31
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

bool DpmIsOrdered(int type)
{
    return DpmIsSendable(type) && (DpmIsRecordType(type) || DpmIsCanvasType(type));
}
