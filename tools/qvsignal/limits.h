// The caps that keep the server answering while strangers load it: on all links, on links per
// client address, and on links still opening (TLS handshake and HTTP request not yet done), where
// a newcomer closes the oldest instead of being turned away, so that idle or slow strangers
// cannot keep the door shut for an agent that restarts. Each link holds a Slot from accept to its
// end. Not thread-safe: the server's one I/O thread only.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <list>
#include <map>
#include <memory>

#include "common/metrics.h"
#include "qvsignal/peer.h"

namespace qv::signal_server {

struct LinkCaps {
  size_t links;        // every link, opening or open
  size_t per_address;  // links from one client address
  size_t opening;      // links that are not yet a WebSocket
};

class LinkLimits {
 public:
  class Slot;

  // refusals counts the links refused at a cap ("links", "per_address") and those closed to make
  // room to open ("opening"); it outlives this object.
  LinkLimits(LinkCaps caps, LabeledCounters& refusals) : caps_(caps), refusals_(refusals) {}
  LinkLimits(const LinkLimits&) = delete;
  LinkLimits& operator=(const LinkLimits&) = delete;

  // A slot for a new link from address, counted as opening; null when all links or that
  // address's links are at their cap. The slot must not outlive this object.
  [[nodiscard]] std::unique_ptr<Slot> Enter(const boost::asio::ip::address& address);

  size_t links() const { return links_; }
  size_t opening() const { return opening_.size(); }

 private:
  struct OpeningLink {
    Slot* slot;
    std::weak_ptr<Peer> link;
  };
  using Opening = std::list<OpeningLink>;

  void MakeRoomToOpen();
  void Leave(const boost::asio::ip::address& address);

  const LinkCaps caps_;
  LabeledCounters& refusals_;
  size_t links_ = 0;
  std::map<boost::asio::ip::address, size_t> per_address_;
  Opening opening_;  // oldest first
};

class LinkLimits::Slot {
 public:
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // The link this slot counts, closed should a newer one need its place while it opens.
  void Watch(std::weak_ptr<Peer> link);
  // The link is a WebSocket now, or its opening has ended: no longer counted as opening.
  void Opened();

 private:
  friend class LinkLimits;
  Slot(LinkLimits& limits, boost::asio::ip::address address, Opening::iterator opening)
      : limits_(limits), address_(std::move(address)), opening_(opening) {}

  LinkLimits& limits_;
  const boost::asio::ip::address address_;
  Opening::iterator opening_;  // end(): opened, or closed to make room
};

}  // namespace qv::signal_server
