#pragma once

namespace tavlimo {

// Same-account peering. Without a signed-in account it has nothing to announce or dial.
class AccountPeerService {
public:
    static AccountPeerService& instance();

    // Runs once; later calls do nothing.
    void initialize();
    bool initialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

} // namespace tavlimo
