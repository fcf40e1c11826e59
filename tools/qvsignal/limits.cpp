#include "qvsignal/limits.h"

namespace qv::signal_server {

std::unique_ptr<LinkLimits::Slot> LinkLimits::Enter(const boost::asio::ip::address& address) {
  auto known = per_address_.find(address);
  size_t from_address = known == per_address_.end() ? 0 : known->second;
  if (links_ >= caps_.links || from_address >= caps_.per_address) {
    refusals_.For(links_ >= caps_.links ? "links" : "per_address").Add();
    return nullptr;
  }
  MakeRoomToOpen();
  ++links_;
  ++per_address_[address];
  auto place = opening_.insert(opening_.end(), OpeningLink{nullptr, {}});
  std::unique_ptr<Slot> slot(new Slot(*this, address, place));
  place->slot = slot.get();
  return slot;
}

void LinkLimits::MakeRoomToOpen() {
  while (!opening_.empty() && opening_.size() >= caps_.opening) {
    OpeningLink oldest = std::move(opening_.front());
    opening_.pop_front();
    oldest.slot->opening_ = opening_.end();
    refusals_.For("opening").Add();
    if (auto link = oldest.link.lock()) link->Close();
  }
}

void LinkLimits::Leave(const boost::asio::ip::address& address) {
  --links_;
  auto it = per_address_.find(address);
  if (--it->second == 0) per_address_.erase(it);
}

LinkLimits::Slot::~Slot() {
  Opened();
  limits_.Leave(address_);
}

void LinkLimits::Slot::Watch(std::weak_ptr<Peer> link) {
  if (opening_ != limits_.opening_.end()) opening_->link = std::move(link);
}

void LinkLimits::Slot::Opened() {
  if (opening_ == limits_.opening_.end()) return;
  limits_.opening_.erase(opening_);
  opening_ = limits_.opening_.end();
}

}  // namespace qv::signal_server
