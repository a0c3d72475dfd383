#pragma once

namespace zelk::model {

// The command's switches. No switch sets HA, so services are always
// enabled at boot.
struct ZELKFlags {
    bool HTTP = false;
    bool AMQP = false;
    bool HA = false;
    bool Clean = false;
    bool Force = false;

    bool operator==(const ZELKFlags&) const = default;
};

}  // namespace zelk::model
