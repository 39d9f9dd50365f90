// A fixed number of places for answers proxied from peers. An answer can be
// megabytes, and it lives from the request to the peer until the last byte
// has gone to the client, which a client that does not read can stretch to
// the server's send deadline: the places bound what all of them hold at once.
//
// Thread safety: any number of connection threads take and give back.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvel::agent {

class ProxySlots {
 public:
  explicit ProxySlots(int count) : free_(count) {}
  ProxySlots(const ProxySlots&) = delete;
  ProxySlots& operator=(const ProxySlots&) = delete;

  // Takes a place, waiting up to wait_ms for one to come free. False when
  // none did.
  bool take(int wait_ms);
  void give_back();
  int free_count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace orvel::agent
