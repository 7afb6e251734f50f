#include "core/thread_buffers.h"

#include <new>

#include "platform/thread_exit.h"

namespace tqlog {

namespace {

std::atomic<std::uint64_t> g_nextId{1};

// The calling thread's ring and the writer it belongs to. One per thread,
// made with its first ring; when the thread ends, the ring is let go.
struct ThreadSlot {
    std::uint64_t ownerId = 0;
    ThreadRing* ring = nullptr;
};

// As with the record pool's cache (record_pool.cpp), the slot is gone after
// this: a thread that logged again later in its own end, from a thread-exit
// call that runs after this one, would find a dangling slot.
void LeaveAtThreadExit(void* argument) {
    auto* slot = static_cast<ThreadSlot*>(argument);
    if (slot->ring != nullptr) slot->ring->LeaveAsProducer();
    delete slot;
}

// A plain pointer, for the reason given in platform/thread_exit.h. A thread
// whose end cannot be hooked has no ring: nobody would let its ring go.
thread_local ThreadSlot* t_slot = nullptr;
thread_local bool t_slotRefused = false;

ThreadSlot* SlotOfThisThread() {
    if (t_slot != nullptr || t_slotRefused) return t_slot;
    auto* slot = new (std::nothrow) ThreadSlot;
    if (slot != nullptr && platform::CallAtThreadExit(&LeaveAtThreadExit, slot)) {
        t_slot = slot;
    } else {
        delete slot;
        t_slotRefused = true;
    }
    return t_slot;
}

std::uint32_t RoundUpToPowerOfTwo(std::uint32_t value) {
    std::uint32_t power = 1;
    while (power < value && power < (1u << 30)) power <<= 1;
    return power;
}

}  // namespace

ThreadRing::ThreadRing(std::uint32_t slots)
    : mask_(slots - 1), slots_(new (std::nothrow) Slot[slots]) {}

ThreadBuffers::ThreadBuffers() : id_(g_nextId.fetch_add(1)) {}

ThreadBuffers::~ThreadBuffers() {
    ThreadRing* ring = rings_.exchange(nullptr);
    while (ring != nullptr) {
        ThreadRing* next = ring->next.load(std::memory_order_relaxed);
        ring->Release();
        ring = next;
    }
}

void ThreadBuffers::SetSlots(std::uint32_t slots) {
    slots_.store(slots == 0 ? 0 : RoundUpToPowerOfTwo(slots), std::memory_order_relaxed);
}

ThreadRing* ThreadBuffers::RingOfThisThread() {
    ThreadSlot* slot = SlotOfThisThread();
    if (slot == nullptr) return nullptr;
    const std::uint64_t id = id_.load(std::memory_order_relaxed);
    if (slot->ownerId == id) return slot->ring;
    // The thread's ring is another writer's (or none yet): this thread
    // writes nothing more into it.
    if (slot->ring != nullptr) slot->ring->LeaveAsProducer();
    slot->ring = MakeRing();
    // Without memory for a ring the thread tries again at its next record.
    slot->ownerId = slot->ring != nullptr ? id : 0;
    return slot->ring;
}

ThreadRing* ThreadBuffers::MakeRing() {
    const std::uint32_t slots = slots_.load(std::memory_order_relaxed);
    if (slots == 0) return nullptr;
    auto* ring = new (std::nothrow) ThreadRing(slots);
    if (ring == nullptr) return nullptr;
    if (!ring->IsValid()) {
        ring->LeaveAsProducer();
        ring->Release();
        return nullptr;
    }
    // Pushed at the front, the one change producers make to the list; the
    // release makes the ring's initial state visible to the consumer that
    // finds it.
    ThreadRing* first = rings_.load(std::memory_order_relaxed);
    do {
        ring->next.store(first, std::memory_order_relaxed);
    } while (!rings_.compare_exchange_weak(first, ring, std::memory_order_release,
                                           std::memory_order_relaxed));
    return ring;
}

bool ThreadBuffers::Refresh() {
    mergingCount_ = 0;
    bool mayGo = false;
    ThreadRing* previous = nullptr;
    ThreadRing* ring = rings_.load(std::memory_order_acquire);
    while (ring != nullptr) {
        ThreadRing* next = ring->next.load(std::memory_order_relaxed);
        if (ring->Finished()) {
            Unlink(previous, ring);
            ring->Release();
        } else {
            ring->Snapshot();
            if (ring->Readable() && mergingCount_ < kMergeWidth) {
                merging_[mergingCount_++] = ring;
                mayGo = mayGo || ring->OldestMayGo();
            }
            previous = ring;
        }
        ring = next;
    }
    return mayGo;
}

void ThreadBuffers::Unlink(ThreadRing* previous, ThreadRing* ring) {
    ThreadRing* next = ring->next.load(std::memory_order_relaxed);
    if (previous != nullptr) {
        previous->next.store(next, std::memory_order_relaxed);
        return;
    }
    // At the front, where a thread may be pushing a new ring: if one came
    // first, the ring is behind it now.
    ThreadRing* expected = ring;
    if (rings_.compare_exchange_strong(expected, next, std::memory_order_acquire)) return;
    previous = expected;
    while (previous->next.load(std::memory_order_relaxed) != ring) {
        previous = previous->next.load(std::memory_order_relaxed);
    }
    previous->next.store(next, std::memory_order_relaxed);
}

ThreadRing* ThreadBuffers::OldestReadable() {
    ThreadRing* oldest = nullptr;
    for (int i = 0; i < mergingCount_;) {
        ThreadRing* ring = merging_[i];
        if (!ring->Readable()) {
            merging_[i] = merging_[--mergingCount_];
            continue;
        }
        if (ring->OldestMayGo() && (oldest == nullptr || RecordTime(ring->Oldest()) < RecordTime(oldest->Oldest()))) {
            oldest = ring;
        }
        ++i;
    }
    return oldest;
}

void ThreadBuffers::GiveBackRead() {
    for (int i = 0; i < mergingCount_; ++i) merging_[i]->GiveBackRead();
}

bool ThreadBuffers::AllRead() const {
    for (ThreadRing* ring = rings_.load(std::memory_order_acquire); ring != nullptr;
         ring = ring->next.load(std::memory_order_relaxed)) {
        if (ring->HasUnread()) return false;
    }
    return true;
}

std::size_t ThreadBuffers::RingsForTesting() const {
    std::size_t count = 0;
    for (ThreadRing* ring = rings_.load(std::memory_order_acquire); ring != nullptr;
         ring = ring->next.load(std::memory_order_relaxed)) {
        ++count;
    }
    return count;
}

void ThreadBuffers::ForgetAfterFork() {
    ThreadRing* mine = (t_slot != nullptr && t_slot->ownerId == id_.load()) ? t_slot->ring : nullptr;
    mergingCount_ = 0;
    ThreadRing* ring = rings_.exchange(nullptr);
    while (ring != nullptr) {
        ThreadRing* next = ring->next.load(std::memory_order_relaxed);
        // The other threads were not copied into the child: their rings have
        // no producer left to let go. The forking thread's goes at its next
        // record, which finds its writer renamed.
        if (ring == mine) {
            ring->Release();
        } else {
            ring->LeaveAsProducer();
            ring->Release();
        }
        ring = next;
    }
    id_.store(g_nextId.fetch_add(1));
}

}  // namespace tqlog
