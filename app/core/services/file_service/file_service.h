#pragma once

namespace tavlimo {

// The file service: sending and receive storage. This build creates the service at start-up;
// transfers arrive with the file transfer engine.
class FileService {
public:
    static FileService& instance();
};

} // namespace tavlimo
