/*
 * Keeps a mutex-guarded set of the files being written: claim() adds a key, and destroying the
 * returned UploadClaim removes it.
 */
#include "storage/upload_claims.hpp"

namespace lumvar::storage {

UploadClaim::~UploadClaim() { claims_->release(key_); }

std::unique_ptr<UploadClaim> UploadClaims::claim(FileKey key) {
  {
    std::lock_guard lock(mutex_);
    if (!held_.insert(key).second) return nullptr;
  }
  // shared_from_this() needs this object to be owned by a shared_ptr.
  return std::make_unique<UploadClaim>(shared_from_this(), std::move(key));
}

std::size_t UploadClaims::held() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void UploadClaims::release(const FileKey& key) {
  std::lock_guard lock(mutex_);
  held_.erase(key);
}

}  // namespace lumvar::storage
