// CTQLockFreeQueue<T>: an unbounded queue for many producers and exactly one
// consumer. It is an intrusive linked list: T derives from QueueLink and the
// queue links the items themselves, so a push allocates nothing and cannot
// fail.
//
// A push is one exchange and one store: the producer swaps its item in as the
// list's back, then links the previous back to it. Between the two steps the
// list is cut behind the previous back; the consumer takes every item in
// front of the cut and reports "push in progress", not "empty", at the cut,
// so a producer stopped there delays only the items pushed after its own,
// and a consumer that must see everything (the last drain) waits for the cut
// to close. The exchanges order the items, so each producer's items come out
// in the order it pushed them.
//
// The consumer keeps the item it took last as the list's front, since the
// next push links to it; the queue gives it back ("retired") once it has
// moved past it, to an object with Add(T*) that the caller passes to Pop.
// When the queue runs empty it links its own stub behind that item, so no
// consumed item is held while nothing is queued. The queue never frees,
// copies or reads a T beyond its link.
#ifndef TQLOG_SYNC_LOCKFREE_QUEUE_H
#define TQLOG_SYNC_LOCKFREE_QUEUE_H

#include <atomic>
#include <thread>
#include <type_traits>

namespace tqlog {

// The link an item of CTQLockFreeQueue carries. While an item is not queued,
// its owner may use the link for a list of its own (the record pool does).
struct QueueLink {
    std::atomic<QueueLink*> next{nullptr};
};

template <class T>
class CTQLockFreeQueue {
    static_assert(std::is_base_of<QueueLink, T>::value, "queued items derive from QueueLink");

public:
    enum class PopResult {
        kItem,            // *item is the oldest item, the caller's to read
        kEmpty,           // nothing was queued at the time of the call
        kPushInProgress   // the oldest item's push has not finished linking it
    };

    CTQLockFreeQueue() { Reset(); }
    virtual ~CTQLockFreeQueue() = default;
    CTQLockFreeQueue(const CTQLockFreeQueue&) = delete;
    CTQLockFreeQueue& operator=(const CTQLockFreeQueue&) = delete;

    // Appends item (not null, neither queued nor held as retired-to-be).
    // Always 0: the queue needs no memory of its own. Wait-free; any thread.
    int Push(T* item) {
        Link(item);
        return 0;
    }

    // Takes the oldest item into *item (kItem) and sets *retired to the item
    // the queue has finished with, or null. A retired item is the caller's
    // again; a taken one stays the queue's link until it is retired. The one
    // consumer thread only (or consumers that take turns under a lock).
    PopResult TryPop(T** item, T** retired) {
        *item = nullptr;
        *retired = nullptr;
        QueueLink* front = front_;
        QueueLink* next = front->next.load(std::memory_order_acquire);
        if (next == &stub_) {
            // Linked when the queue last ran empty: the item before it is done.
            *retired = static_cast<T*>(front);
            front_ = front = &stub_;
            next = stub_.next.load(std::memory_order_acquire);
        }
        if (next == nullptr) {
            if (back_.load() != front) return PopResult::kPushInProgress;
            if (front == &stub_) return PopResult::kEmpty;
            // Empty, holding the item taken last: link the stub behind it so
            // the item can be retired now.
            Link(&stub_);
            next = front->next.load(std::memory_order_acquire);
            // A push that took the back just before the stub links to front
            // later, and the stub then follows that push's item.
            if (next == nullptr) return PopResult::kPushInProgress;
            if (next == &stub_) {
                *retired = static_cast<T*>(front);
                front_ = &stub_;
                return PopResult::kEmpty;
            }
        }
        front_ = next;
        if (front != &stub_) *retired = static_cast<T*>(front);
        *item = static_cast<T*>(next);
        return PopResult::kItem;
    }

    // The oldest item, or null when the queue is empty or the oldest item's
    // push is still in progress after retries looks. Retired items go to
    // done.Add. Consumer only.
    template <class Done>
    T* Pop(int retries, Done& done) {
        for (;;) {
            T* item = nullptr;
            PopResult result = Take(&item, done);
            if (result == PopResult::kItem) return item;
            if (result == PopResult::kEmpty || --retries <= 0) return nullptr;
        }
    }

    // The oldest item, waiting out a push in progress (yielding meanwhile):
    // null only when the queue is empty. For a drain that must not leave a
    // pushed item behind. Consumer only.
    template <class Done>
    T* PopWaiting(Done& done) {
        for (;;) {
            T* item = nullptr;
            PopResult result = Take(&item, done);
            if (result == PopResult::kItem) return item;
            if (result == PopResult::kEmpty) return nullptr;
            std::this_thread::yield();
        }
    }

    // True when nothing is queued and no push is in progress. Consumer only.
    bool IsEmpty() const {
        return front_->next.load(std::memory_order_acquire) == nullptr && back_.load() == front_;
    }

    // For a forked child, where no other thread uses the queue: starts over
    // empty. A producer of the parent may have been between its two steps at
    // the fork, leaving the copy cut for ever. Items still queued stay their
    // owner's.
    void ResetAfterFork() { Reset(); }

private:
    friend class LockFreeQueueTestPeer;

    template <class Done>
    PopResult Take(T** item, Done& done) {
        T* retired = nullptr;
        PopResult result = TryPop(item, &retired);
        if (retired != nullptr) done.Add(retired);
        return result;
    }

    void Reset() {
        stub_.next.store(nullptr, std::memory_order_relaxed);
        front_ = &stub_;
        back_.store(&stub_);
    }

    // The exchange is sequentially consistent, and so are the consumer's
    // loads of the back: a producer that signals the consumer's event after
    // a push, and a consumer that takes that signal before it looks, agree on
    // whether the push happened (the event's accesses are sequentially
    // consistent too), so no wake-up is lost.
    void Link(QueueLink* link) { LinkBehind(TakeBack(link), link); }

    // The push's two steps; a test stops a producer between them.
    QueueLink* TakeBack(QueueLink* link) {
        link->next.store(nullptr, std::memory_order_relaxed);
        return back_.exchange(link);
    }
    static void LinkBehind(QueueLink* previous, QueueLink* link) {
        previous->next.store(link, std::memory_order_release);
    }

    alignas(64) std::atomic<QueueLink*> back_{nullptr};  // the newest item; producers
    alignas(64) QueueLink* front_ = nullptr;             // the item taken last, or the stub; consumer
    QueueLink stub_;
};

}  // namespace tqlog

#endif
