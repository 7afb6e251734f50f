// CTQLockFreeQueue<T>: an unbounded queue of T pointers for many producers
// and exactly one consumer, in the manner of the Michael-Scott queue: a
// singly linked list with a dummy node at its head, producers link behind the
// tail with a compare-and-swap, the consumer moves the head.
//
// Node release: a producer that read the tail may still touch a node the
// consumer has moved past. Retired nodes are therefore freed only after a
// grace period: producers announce themselves in one of two generation
// counters, and the consumer frees the nodes retired in a generation once
// every producer that could still hold them has left. No pointer carries a
// tag; every compare-and-swap works on one pointer-sized word.
//
// The queue never copies, reads or frees a T.
#ifndef TQLOG_SYNC_LOCKFREE_QUEUE_H
#define TQLOG_SYNC_LOCKFREE_QUEUE_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace tqlog {

template <class T>
class CTQLockFreeQueue {
public:
    // Allocates the anchor and the dummy node; without memory for them the
    // process cannot log at all and ends with "malloc failed" and status 1.
    CTQLockFreeQueue() { MakeAnchor(); }

    // Frees the nodes; the records still queued stay their owner's.
    virtual ~CTQLockFreeQueue() {
        for (QueueNode* node = anchor_->head.load(); node != nullptr;) {
            QueueNode* next = node->next.load();
            FreeNode(node);
            node = next;
        }
        FreeRetired(0);
        FreeRetired(1);
        delete anchor_;
    }

    // For a forked child, where no other thread uses the queue: starts over
    // empty. A producer of the parent may have been inside Push at the fork
    // and left its generation counted for ever, which would keep the consumer
    // from freeing nodes again. The old nodes and records are the child's
    // copy of the parent's backlog: they are left untouched (freeing them
    // would copy every page they lie on), but stay reachable.
    void ResetAfterFork() {
        QueueAnchor* old = anchor_;
        MakeAnchor();
        anchor_->abandoned = old;
    }

    CTQLockFreeQueue(const CTQLockFreeQueue&) = delete;
    CTQLockFreeQueue& operator=(const CTQLockFreeQueue&) = delete;

    // Appends record (not null). 0, or -1 when no node could be allocated
    // (the queue is unchanged and the record stays the caller's). Lock-free;
    // any thread.
    int Push(T* record) {
        QueueNode* node = NewNode(record);
        if (node == nullptr) return -1;
        unsigned generation = EnterProducer();
        for (;;) {
            QueueNode* tail = anchor_->tail.load(std::memory_order_seq_cst);
            QueueNode* expected = nullptr;
            if (tail->next.compare_exchange_strong(expected, node, std::memory_order_seq_cst)) {
                anchor_->tail.compare_exchange_strong(tail, node, std::memory_order_seq_cst);
                break;
            }
            // Another producer linked behind tail first: help the tail on.
            anchor_->tail.compare_exchange_strong(tail, expected, std::memory_order_seq_cst);
        }
        LeaveProducer(generation);
        return 0;
    }

    // The oldest record, or null when the queue is empty or retries attempts
    // on the head have failed. The one consumer thread only.
    T* Pop(int retries) {
        for (;;) {
            QueueNode* head = anchor_->head.load(std::memory_order_seq_cst);
            QueueNode* next = head->next.load(std::memory_order_seq_cst);
            if (next == nullptr) return nullptr;
            // The head must never pass the tail, or the tail would point at a
            // node about to be retired.
            QueueNode* tail = anchor_->tail.load(std::memory_order_seq_cst);
            if (tail == head) anchor_->tail.compare_exchange_strong(tail, next, std::memory_order_seq_cst);
            if (anchor_->head.compare_exchange_strong(head, next, std::memory_order_seq_cst)) {
                T* record = next->data;
                Retire(head);
                return record;
            }
            if (--retries <= 0) return nullptr;
        }
    }

private:
    struct alignas(32) QueueNode {
        T* data = nullptr;                       // written once, before linking
        std::atomic<QueueNode*> next{nullptr};   // null -> successor, once
        QueueNode* retiredNext = nullptr;        // consumer-only list of retired nodes
    };

    struct QueueAnchor {
        alignas(64) std::atomic<QueueNode*> head{nullptr};
        alignas(64) std::atomic<QueueNode*> tail{nullptr};
        alignas(64) std::atomic<unsigned> generation{0};
        std::atomic<int> producers[2] = {{0}, {0}};
        QueueNode* retired[2] = {nullptr, nullptr};  // consumer only
        QueueAnchor* abandoned = nullptr;  // left behind by ResetAfterFork
    };

    void MakeAnchor() {
        anchor_ = new (std::nothrow) QueueAnchor();
        QueueNode* dummy = anchor_ ? NewNode(nullptr) : nullptr;
        if (dummy == nullptr) {
            std::printf("malloc failed");
            std::exit(1);
        }
        anchor_->head.store(dummy, std::memory_order_relaxed);
        anchor_->tail.store(dummy, std::memory_order_relaxed);
    }

    static QueueNode* NewNode(T* record) {
        void* memory = ::operator new(sizeof(QueueNode), std::align_val_t{32}, std::nothrow);
        if (memory == nullptr) return nullptr;
        QueueNode* node = new (memory) QueueNode();
        node->data = record;
        return node;
    }

    static void FreeNode(QueueNode* node) {
        node->~QueueNode();
        ::operator delete(node, std::align_val_t{32});
    }

    // A producer counts itself in the current generation; when the
    // generation moved on meanwhile it retries, so the consumer never misses
    // a producer that started before a retirement.
    unsigned EnterProducer() {
        for (;;) {
            unsigned generation = anchor_->generation.load(std::memory_order_seq_cst);
            anchor_->producers[generation & 1].fetch_add(1, std::memory_order_seq_cst);
            if (anchor_->generation.load(std::memory_order_seq_cst) == generation) return generation;
            anchor_->producers[generation & 1].fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    void LeaveProducer(unsigned generation) {
        anchor_->producers[generation & 1].fetch_sub(1, std::memory_order_seq_cst);
    }

    // Nodes retired in generation g can be held only by producers of g and
    // g-1. The consumer moves from g to g+1 once the producers of g-1 have
    // left; at that point the producers of g-2 had left too (checked at the
    // move to g), so the nodes retired in g-1 are unreachable and freed.
    void Retire(QueueNode* node) {
        unsigned generation = anchor_->generation.load(std::memory_order_relaxed);
        node->retiredNext = anchor_->retired[generation & 1];
        anchor_->retired[generation & 1] = node;
        unsigned previous = (generation + 1) & 1;
        if (anchor_->producers[previous].load(std::memory_order_seq_cst) == 0) {
            FreeRetired(previous);
            anchor_->generation.store(generation + 1, std::memory_order_seq_cst);
        }
    }

    void FreeRetired(unsigned index) {
        QueueNode* node = anchor_->retired[index];
        anchor_->retired[index] = nullptr;
        while (node != nullptr) {
            QueueNode* next = node->retiredNext;
            FreeNode(node);
            node = next;
        }
    }

    QueueAnchor* anchor_ = nullptr;
};

}  // namespace tqlog

#endif
