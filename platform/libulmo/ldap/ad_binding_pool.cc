#include "platform/libulmo/ldap/ad_binding_pool.h"

#include "zolt/clock.h"

namespace torvic {

void BindingReturn::operator()(ADCacheBinding* binding) const {
  if (pool != nullptr) {
    pool->giveBack(ADBindingPool::Key(owner, key), binding);
  } else {
    delete binding;
  }
}

ADBindingPool::~ADBindingPool() = default;

PooledBinding ADBindingPool::take(const void* owner, const std::string& key,
                                  const std::function<std::unique_ptr<ADCacheBinding>()>& make) {
  std::vector<std::unique_ptr<ADCacheBinding>> stale;  // closed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = idle_.find(Key(owner, key));
    if (it != idle_.end()) {
      const time_t now = zolt::Now();
      std::vector<Idle>& list = it->second;
      while (!list.empty()) {
        Idle last = std::move(list.back());
        list.pop_back();
        // A clock set back makes `since` lie in the future: not to be trusted.
        if (now < last.since || now - last.since >= kIdleSeconds) {
          stale.push_back(std::move(last.binding));
          continue;
        }
        ++reused_;
        last.binding->markReused();
        if (list.empty()) idle_.erase(it);
        return PooledBinding(last.binding.release(), BindingReturn{this, owner, key});
      }
      idle_.erase(it);
    }
  }
  stale.clear();
  std::unique_ptr<ADCacheBinding> fresh = make();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_;
  }
  return PooledBinding(fresh.release(), BindingReturn{this, owner, key});
}

void ADBindingPool::giveBack(const Key& key, ADCacheBinding* binding) {
  std::unique_ptr<ADCacheBinding> owned(binding);
  if (!owned || !owned->isBound()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Idle>& list = idle_[key];
  if (list.size() >= kIdlePerKey) return;  // closed as `owned` goes
  list.push_back(Idle{std::move(owned), zolt::Now()});
}

void ADBindingPool::clear(const void* owner) {
  std::vector<Idle> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.lower_bound(Key(owner, std::string())); it != idle_.end() &&
                                                                 it->first.first == owner;) {
      for (Idle& i : it->second) closing.push_back(std::move(i));
      it = idle_.erase(it);
    }
  }
}

void ADBindingPool::clear() {
  std::map<Key, std::vector<Idle>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(idle_);
  }
}

unsigned long ADBindingPool::made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

unsigned long ADBindingPool::reused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reused_;
}

size_t ADBindingPool::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& entry : idle_) n += entry.second.size();
  return n;
}

ADBindingPool& ADBindingPool::Shared() {
  // Never destroyed: leases may end in threads still running at exit.
  static ADBindingPool* pool = new ADBindingPool();
  return *pool;
}

}  // namespace torvic
