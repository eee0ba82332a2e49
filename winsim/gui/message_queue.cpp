// Message queues of user32, one per thread: sent messages (handled at once on the window's own
// thread, or queued to its thread while the sender waits and keeps answering what is sent to
// it), posted and thread messages, user input, WM_QUIT, and WM_PAINT and WM_TIMER synthesised
// last, when nothing else is waiting. Threads wait on a kernel event with the machine clock, so
// a message loop sleeps in virtual time until a message or its next timer is due.
#include "gui/gui_internal.h"

#include "kernel/internal.h"

namespace winsim::gui::detail {
namespace {

// Allocated once and not freed, so the map can still be used while other statics are destroyed at
// exit. The unique_ptr values keep a ThreadQueue at a fixed address when the map grows.
std::map<DWORD, std::unique_ptr<ThreadQueue>>& Queues() {
    static auto* m = new std::map<DWORD, std::unique_ptr<ThreadQueue>>;
    return *m;
}

// Milliseconds of the machine clock cut to 32 bits, as MSG::time holds them; the value wraps to 0
// after about 49.7 days.
DWORD NowMs() { return (DWORD)(winsim::NowNs() / 1000000); }

// Both bounds 0 means no filter; otherwise the range is inclusive. With min 0x100 and max 0
// nothing matches, since no value is both at least 0x100 and at most 0.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// A null filter also lets thread messages through; a window filter takes that window and its
// descendants.
bool WindowMatches(HWND filter, HWND hwnd) {
    if (!filter) return true;
    if (filter == (HWND)(LONG_PTR)-1) return hwnd == nullptr; // thread messages only
    return filter == hwnd || IsChild(filter, hwnd);
}

// Waits on the queue's event for at most timeoutNs (UINT64_MAX: without end).
void WaitOn(ThreadQueue* q, uint64_t timeoutNs) {
    if (!winsim::detail::Current().machine)
        VerifierFail("message wait outside the machine", "GetMessage",
                     "the calling thread is no machine thread: the machine clock would never wake it");
    LARGE_INTEGER t;
    LARGE_INTEGER* timeout = nullptr;
    if (timeoutNs != UINT64_MAX) {
        // A negative value is a relative wait in 100 ns units: 1,500,000 ns becomes -15000. The
        // floor of 1 matters for remainders under 100 ns, which would divide to 0 and turn the
        // wait into a mere poll.
        t.QuadPart = -(LONGLONG)std::max<uint64_t>(timeoutNs / 100, 1);
        timeout = &t;
    }
    // The wait's status is dropped, because a wake, a timeout and a leftover signal look alike to
    // the callers: Send and Fetch loop and check their own condition again.
    KeWaitForSingleObject(&q->wake, UserRequest, UserMode, FALSE, timeout);
}

// Text conversion of the messages that carry text, when an A procedure receives a W message or
// the other way round.
LRESULT CallConverted(WNDPROC proc, bool procUnicode, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        if (lParam) {
            if (procUnicode) {
                // The converted copy lives just until the procedure returns, so a procedure that
                // wants to keep the text must copy it.
                std::u16string w = FromAnsi((const char*)lParam);
                return proc(hwnd, msg, wParam, (LPARAM)w.c_str());
            }
            std::string a = ToAnsi(std::u16string((const WCHAR*)lParam));
            return proc(hwnd, msg, wParam, (LPARAM)a.c_str());
        }
        break;
    case WM_GETTEXT:
        // A null buffer or a size of 0 leaves nothing to convert and goes to the plain call at the
        // end.
        if (lParam && wParam > 0) {
            if (procUnicode) {
                std::vector<WCHAR> buf(wParam + 1, 0);
                LRESULT n = proc(hwnd, msg, wParam, (LPARAM)buf.data());
                std::string a = ToAnsi(std::u16string(buf.data(), std::min<size_t>((size_t)std::max<LRESULT>(n, 0), wParam - 1)));
                memcpy((char*)lParam, a.c_str(), a.size() + 1);
                return (LRESULT)a.size();
            }
            // wParam counts characters with the terminator, so at most wParam - 1 of them are
            // taken back. For wParam 4 a procedure that reports 10 yields 3 characters, and a
            // negative result yields none.
            std::vector<char> buf(wParam + 1, 0);
            LRESULT n = proc(hwnd, msg, wParam, (LPARAM)buf.data());
            std::u16string w = FromAnsi(buf.data(), std::min<size_t>((size_t)std::max<LRESULT>(n, 0), wParam - 1));
            memcpy((WCHAR*)lParam, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
            return (LRESULT)w.size();
        }
        break;
    case WM_NCCREATE:
    case WM_CREATE:
        if (lParam) {
            // The caller's structure carries both forms' strings only in its own form: make the
            // other one.
            CREATESTRUCTW cs;
            // The A and W structures have the same layout and differ just in the type of the two
            // string pointers, so a raw copy keeps the other fields and the strings are replaced
            // afterwards. The procedure sees this copy, so what it writes there does not reach the
            // caller's structure.
            memcpy(&cs, (const void*)lParam, sizeof cs);
            if (procUnicode) {
                const CREATESTRUCTA* a = (const CREATESTRUCTA*)lParam;
                std::u16string name = a->lpszName ? FromAnsi(a->lpszName) : u"";
                std::u16string cls = IS_INTRESOURCE(a->lpszClass) ? u"" : FromAnsi(a->lpszClass);
                cs.lpszName = a->lpszName ? name.c_str() : nullptr;
                // A class given as an atom is a small integer in the pointer's place; it is passed
                // on as it is, since reading it as a string would access an invalid address.
                cs.lpszClass = IS_INTRESOURCE(a->lpszClass) ? (LPCWSTR)a->lpszClass : cls.c_str();
                return proc(hwnd, msg, wParam, (LPARAM)&cs);
            }
            const CREATESTRUCTW* w = (const CREATESTRUCTW*)lParam;
            std::string name = w->lpszName ? ToAnsi(w->lpszName) : "";
            std::string cls = IS_INTRESOURCE(w->lpszClass) ? "" : ToAnsi(w->lpszClass);
            CREATESTRUCTA ca;
            memcpy(&ca, w, sizeof ca);
            ca.lpszName = w->lpszName ? name.c_str() : nullptr;
            ca.lpszClass = IS_INTRESOURCE(w->lpszClass) ? (LPCSTR)w->lpszClass : cls.c_str();
            return proc(hwnd, msg, wParam, (LPARAM)&ca);
        }
        break;
    }
    // Messages not handled above keep their parameters unchanged, even when the procedure and the
    // message differ in form.
    return proc(hwnd, msg, wParam, lParam);
}

// Takes the first due timer in list order, not the one longest overdue. While it finds none it
// lowers nextDue to the earliest due time among the matching timers, which Fetch uses as its wait
// limit; nextDue is of use just when this returns false.
bool TakeTimer(ThreadQueue* q, HWND filter, UINT min, UINT max, UINT remove, MSG* out, uint64_t* nextDue) {
    uint64_t now = winsim::NowNs();
    for (Timer& t : q->timers) {
        if (!WindowMatches(filter, t.hwnd) || !InRange(WM_TIMER, min, max)) continue;
        if (t.dueNs <= now) {
            *out = MSG{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, NowMs(), {}};
            // The next period counts from now, not from the missed due time, so late periods merge
            // into one message. A 100 ms timer due at 500 ms and taken at 950 ms is next due at
            // 1050 ms. Without PM_REMOVE the timer stays due and is found again.
            if (remove & PM_REMOVE) t.dueNs = now + (uint64_t)t.elapseMs * 1000000;
            return true;
        }
        *nextDue = std::min(*nextDue, t.dueNs);
    }
    return false;
}

// Builds paint messages from the windows' pending flags, without clearing them: the same message
// comes back on the next call until painting or Dispatch clears the flag.
bool TakePaint(ThreadQueue* q, HWND filter, UINT min, UINT max, MSG* out) {
    if (!InRange(WM_PAINT, min, max) && !InRange(WM_NCPAINT, min, max))
        return false;
    // Parents before their children, top-level windows in z-order.
    std::function<bool(HWND)> visit = [&](HWND h) -> bool {
        Window* w = FindWindowRecord(h);
        // Returning here skips the whole subtree, so children of a hidden window get no paint
        // message even if they are marked visible themselves.
        if (!w || !(w->style & WS_VISIBLE)) return false;
        // The frame comes before the client area of the same window, and just windows without a
        // parent get WM_NCPAINT here.
        if (w->queue == q && w->ncPending && !w->parent && WindowMatches(filter, h) &&
            InRange(WM_NCPAINT, min, max)) {
            *out = MSG{h, WM_NCPAINT, 1, 0, NowMs(), {}};
            return true;
        }
        if (w->queue == q && (w->updatePending || w->internalPaint) && WindowMatches(filter, h) &&
            InRange(WM_PAINT, min, max)) {
            *out = MSG{h, WM_PAINT, 0, 0, NowMs(), {}};
            return true;
        }
        // Children are visited even when this window belongs to another thread, because the queue
        // is compared window by window.
        for (HWND c : w->children)
            if (visit(c)) return true;
        return false;
    };
    for (HWND h : TopLevelWindows())
        if (visit(h)) return true;
    return false;
}

} // namespace

// Creates the calling thread's queue on first use. Until then QueueOfThread finds nothing for the
// thread, and thread messages to it are refused. The pointer stays valid until ForgetQueues. Post
// and SetTimer call this with Mutex() held, so the mutex has to allow re-entry.
ThreadQueue* CurrentQueue() {
    DWORD tid = GetCurrentThreadId();
    Lock lock(Mutex());
    auto& m = Queues();
    auto it = m.find(tid);
    if (it != m.end()) return it->second.get();
    auto q = std::make_unique<ThreadQueue>();
    q->tid = tid;
    q->process = user::CurrentProcess();
    // Resets itself after releasing one wait and starts unsignalled.
    KeInitializeEvent(&q->wake, SynchronizationEvent, FALSE);
    ThreadQueue* out = q.get();
    m[tid] = std::move(q);
    return out;
}

// Looks up without creating; null means the thread has not used its queue yet.
ThreadQueue* QueueOfThread(DWORD tid) {
    Lock lock(Mutex());
    auto it = Queues().find(tid);
    return it == Queues().end() ? nullptr : it->second.get();
}

// The event stays signalled until a wait consumes it, so a wake that falls between a thread's last
// check and its wait is not lost.
void Wake(ThreadQueue* q) { KeSetEvent(&q->wake, IO_NO_INCREMENT, FALSE); }

// Destroys the queues themselves, so no ThreadQueue pointer obtained earlier may be used after
// this, and no thread may still be waiting on one.
void ForgetQueues() {
    Lock lock(Mutex());
    Queues().clear();
}

// Removes what still refers to a window that is going away. It takes no lock itself although it
// changes the queues of several threads, and it needs w->queue and w->handle to be still valid.
void ForgetWindow(Window* w) {
    ThreadQueue* q = w->queue;
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == w->handle; }), t.end());
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == w->handle; }), p.end());
    auto& in = q->input;
    in.erase(std::remove_if(in.begin(), in.end(), [&](const InputEvent& e) { return e.hwnd == w->handle; }), in.end());
    // Messages other threads are waiting on are answered with 0.
    auto& s = q->sent;
    // Each of these senders is blocked in Send until done is set; dropping the entry without
    // answering it would leave the sender waiting for ever.
    for (auto it = s.begin(); it != s.end();) {
        if ((*it)->hwnd == w->handle) {
            (*it)->result = 0;
            (*it)->done = true;
            Wake((*it)->sender);
            it = s.erase(it);
        } else ++it;
    }
    // Focus and activation are cleared in all queues, not just the owner's, since another thread's
    // queue may name the window too.
    for (auto& [tid, queue] : Queues()) {
        if (queue->focus == w->handle) queue->focus = nullptr;
        if (queue->active == w->handle) queue->active = nullptr;
    }
    WindowDestroyedInput(w->handle);
}

// msgUnicode tells the form of the message's text, procUnicode the form the procedure expects;
// conversion happens when they differ. A null procedure answers 0. Send, Dispatch and
// ReceiveSentMessages release their own lock before calling this, because the procedure may send
// messages or wait.
LRESULT CallProc(WNDPROC proc, bool procUnicode, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool msgUnicode) {
    if (!proc) return 0;
    if (procUnicode == msgUnicode) return proc(hwnd, msg, wParam, lParam);
    return CallConverted(proc, procUnicode, hwnd, msg, wParam, lParam);
}

// Answers queued sent messages until none is left, including those that arrive while a procedure
// runs. It can nest: a procedure that sends to another thread comes back here through Send.
void ReceiveSentMessages(ThreadQueue* q) {
    for (;;) {
        SentMessage* m;
        WNDPROC proc;
        bool procUnicode;
        {
            Lock lock(Mutex());
            if (q->sent.empty()) return;
            m = q->sent.front();
            q->sent.pop_front();
            Window* w = FindWindowRecord(m->hwnd);
            // The window can be gone by now; the sender still has to be released, with 0.
            if (!w) {
                m->result = 0;
                m->done = true;
                Wake(m->sender);
                continue;
            }
            proc = w->proc;
            procUnicode = w->unicode;
            // Used as a stack: nested calls finish in reverse order, so pop_back below removes
            // this same message. InSendMessage reads it.
            q->receiving.push_back(m);
        }
        LRESULT r = CallProc(proc, procUnicode, m->hwnd, m->msg, m->wParam, m->lParam, m->unicode);
        Lock lock(Mutex());
        q->receiving.pop_back();
        // m lives on the sender's stack. Result, done and the wake are all handled under the lock,
        // because the sender may return and end m's life as soon as it can lock and see done.
        // Nothing may touch m after the lock is released.
        m->result = r;
        m->done = true;
        Wake(m->sender);
    }
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool unicode) {
    ThreadQueue* self = CurrentQueue();
    SentMessage m;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(hwnd);
        if (!w) return 0;
        // A window of this thread is called directly, ahead of anything queued, and the receiving
        // list is left alone.
        if (w->queue == self) {
            WNDPROC proc = w->proc;
            bool procUnicode = w->unicode;
            lock.unlock();
            return CallProc(proc, procUnicode, hwnd, msg, wParam, lParam, unicode);
        }
        m.hwnd = hwnd;
        m.msg = msg;
        m.wParam = wParam;
        m.lParam = lParam;
        m.unicode = unicode;
        m.sender = self;
        // The queue gets a pointer to this local, so Send must not return before done is set,
        // either by the receiver or by ForgetWindow.
        w->queue->sent.push_back(&m);
        Wake(w->queue);
    }
    for (;;) {
        // Answering while waiting is what keeps two threads that send to each other from blocking
        // both.
        ReceiveSentMessages(self);
        {
            Lock lock(Mutex());
            if (m.done) return m.result;
        }
        // The event also fires for posts and timers, hence the loop. A signal used up here loses
        // no message: Fetch searches the queue's lists before it waits.
        WaitOn(self, UINT64_MAX);
    }
}

BOOL Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Lock lock(Mutex());
    ThreadQueue* q;
    // Without a window the message goes to the caller's own queue as a thread message.
    if (!hwnd) q = CurrentQueue();
    else {
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        q = w->queue;
    }
    POINT pt{};
    GetCursorPos(&pt);
    q->posted.push_back(MSG{hwnd, msg, wParam, lParam, NowMs(), pt});
    Wake(q);
    return TRUE;
}

// Looks for a message in a fixed order: sent messages, posted, input, quit, paint, timers. Sent
// messages are handled inside and not returned. With wait set it returns just when it has a
// message, so the result is then true; without it, false means nothing matched.
bool Fetch(ThreadQueue* q, MSG* out, HWND filter, UINT min, UINT max, UINT remove, bool wait) {
    for (;;) {
        ReceiveSentMessages(q);
        uint64_t nextDue = UINT64_MAX;
        {
            Lock lock(Mutex());
            // The oldest match is taken; messages that fail the filter stay in place and keep
            // their order.
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
                if (!WindowMatches(filter, it->hwnd) || !InRange(it->message, min, max)) continue;
                *out = *it;
                if (remove & PM_REMOVE) q->posted.erase(it);
                q->messageTime = out->time;
                q->messagePos = out->pt;
                return true;
            }
        }
        // User input: resolved on this thread (hit test, cursor, activation) as it is taken.
        if (TakeInput(q, out, filter, min, max, remove)) {
            q->messageTime = out->time;
            q->messagePos = out->pt;
            return true;
        }
        {
            Lock lock(Mutex());
            // Quit is a flag, not a queued message, so posted messages and input go first. A
            // window filter, or a range without WM_QUIT, hides it and leaves it set for a later
            // call.
            if (q->quit && !filter && InRange(WM_QUIT, min, max)) {
                *out = MSG{nullptr, WM_QUIT, (WPARAM)q->quitCode, 0, NowMs(), {}};
                if (remove & PM_REMOVE) q->quit = false;
                return true;
            }
            // Something may have been sent while the lock was free; it is answered before a paint
            // or timer message is made up.
            if (!q->sent.empty()) continue;
            if (TakePaint(q, filter, min, max, out)) return true;
            if (TakeTimer(q, filter, min, max, remove, out, &nextDue)) return true;
        }
        if (!wait) return false;
        uint64_t now = winsim::NowNs();
        // Sleeps until a wake or the earliest matching timer: due at 50 ms with the clock at 20
        // ms, it waits 30 ms. The clock may have passed nextDue since the scan, and the unsigned
        // subtraction would then wrap to an enormous wait.
        WaitOn(q, nextDue == UINT64_MAX ? UINT64_MAX : (nextDue > now ? nextDue - now : 0));
    }
}

LRESULT Dispatch(const MSG* msg, bool unicode) {
    if (!msg) return 0;
    // TakeTimer puts the timer's callback in lParam. This comes before the window check because
    // thread timers have a callback but no window.
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = (TIMERPROC)msg->lParam;
        proc(msg->hwnd, WM_TIMER, msg->wParam, (DWORD)(winsim::NowNs() / 1000000));
        return 0;
    }
    // Thread messages have no procedure to go to; a message loop has to act on them before it
    // dispatches.
    if (!msg->hwnd) return 0;
    WNDPROC proc;
    bool procUnicode;
    {
        Lock lock(Mutex());
        Window* w = CheckWindow(msg->hwnd);
        if (!w) return 0;
        if (w->queue != CurrentQueue()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
        proc = w->proc;
        procUnicode = w->unicode;
    }
    if (msg->message == WM_NCPAINT) {
        // Taken: a procedure that paints its frame itself leaves nothing pending either.
        Lock lock(Mutex());
        if (Window* w = FindWindowRecord(msg->hwnd))
            w->ncPending = false;
    }
    LRESULT r = CallProc(proc, procUnicode, msg->hwnd, msg->message, msg->wParam, msg->lParam, unicode);
    if (msg->message == WM_PAINT) {
        // A window procedure that did not validate its window is validated here, so the
        // queue does not synthesise the same WM_PAINT for ever.
        Lock lock(Mutex());
        // Looked up again because the procedure may have destroyed the window while it ran.
        if (Window* w = FindWindowRecord(msg->hwnd)) {
            w->internalPaint = false;
        }
    }
    return r;
}

// Runs the thread's messages until done() holds. done() is tested just between fetched messages,
// so whatever makes it true must happen in, or be followed by, a message that Fetch returns; a
// sent message alone does not end the wait.
void ModalLoop(const std::function<bool()>& done, HWND dialog) {
    ThreadQueue* q = CurrentQueue();
    q->modalDepth++;
    MSG msg;
    while (!done()) {
        if (!Fetch(q, &msg, nullptr, 0, 0, PM_REMOVE, true)) break;
        if (msg.message == WM_QUIT) {
            // Fetch has already cleared the quit flag; setting it again lets the enclosing message
            // loop see the quit and end as well.
            PostQuitMessage((int)msg.wParam);
            break;
        }
        // Messages the dialog uses itself, such as keyboard navigation, must not be translated and
        // dispatched a second time.
        if (dialog && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        Dispatch(&msg, true);
    }
    q->modalDepth--;
}

} // namespace winsim::gui::detail

using namespace winsim;
using namespace winsim::gui::detail;

extern "C" {

static LRESULT SendForm(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool unicode) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows()) Send(h, msg, wParam, lParam, unicode);
        return 0;
    }
    return Send(hwnd, msg, wParam, lParam, unicode);
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    user::UserCall call("SendMessageW");
    return SendForm(hwnd, msg, wParam, lParam, true);
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    user::UserCall call("SendMessageA");
    return SendForm(hwnd, msg, wParam, lParam, false);
}

LRESULT WINAPI SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT, PDWORD_PTR result) {
    LRESULT r = SendMessageW(hwnd, msg, wParam, lParam);
    if (result) *result = (DWORD_PTR)r;
    return IsWindow(hwnd) ? 1 : 0;
}

static BOOL PostForm(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows()) Post(h, msg, wParam, lParam);
        return TRUE;
    }
    return Post(hwnd, msg, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    user::UserCall call("PostMessageW");
    return PostForm(hwnd, msg, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    user::UserCall call("PostMessageA");
    return PostForm(hwnd, msg, wParam, lParam);
}

BOOL WINAPI PostThreadMessageW(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam) {
    user::UserCall call("PostThreadMessageW");
    ThreadQueue* q = QueueOfThread(tid);
    // The target thread must have used its queue once before messages can be posted to it.
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER); // the thread has no message queue
        return FALSE;
    }
    Lock lock(Mutex());
    q->posted.push_back(MSG{nullptr, msg, wParam, lParam, (DWORD)(NowNs() / 1000000), {}});
    Wake(q);
    return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PostThreadMessageW(tid, msg, wParam, lParam);
}

BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    user::UserCall call("GetMessageW");
    if (!msg) {
        SetLastError(ERROR_NOACCESS);
        return -1;
    }
    if (hwnd && hwnd != (HWND)(LONG_PTR)-1 && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // The result can be ignored, since a waiting Fetch returns with a message filled in. The
    // function then gives 0 for WM_QUIT alone; the -1 above is nonzero too, so a loop testing just
    // for nonzero does not stop on it.
    Fetch(CurrentQueue(), msg, hwnd, min, max, PM_REMOVE, true);
    return msg->message != WM_QUIT;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) { return GetMessageW(msg, hwnd, min, max); }

BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
    user::UserCall call("PeekMessageW");
    if (!msg) return FALSE;
    // Even when this finds nothing, Fetch has answered the messages other threads sent.
    return Fetch(CurrentQueue(), msg, hwnd, min, max, remove, false);
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
    return PeekMessageW(msg, hwnd, min, max, remove);
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
    user::UserCall call("DispatchMessageW");
    return Dispatch(msg, true);
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    user::UserCall call("DispatchMessageA");
    // A MSG does not record its text form; the dispatching call supplies it, here ANSI.
    return Dispatch(msg, false);
}

VOID WINAPI PostQuitMessage(int code) {
    ThreadQueue* q = CurrentQueue();
    Lock lock(Mutex());
    q->quit = true;
    q->quitCode = code;
    // A second call before the quit is fetched replaces the exit code and still yields a single
    // WM_QUIT.
    Wake(q);
}

BOOL WINAPI WaitMessage(VOID) {
    user::UserCall call("WaitMessage");
    MSG msg;
    ThreadQueue* q = CurrentQueue();
    // PM_NOREMOVE leaves the message found where it is for the next GetMessage or PeekMessage; the
    // local copy is discarded.
    Fetch(q, &msg, nullptr, 0, 0, PM_NOREMOVE, true);
    return TRUE;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
    ThreadQueue* q = CurrentQueue();
    Lock lock(Mutex());
    DWORD status = 0;
    if (!q->posted.empty()) status |= QS_POSTMESSAGE;
    if (!q->sent.empty()) status |= QS_SENDMESSAGE;
    if (!q->input.empty()) status |= QS_INPUT;
    for (const Timer& t : q->timers)
        if (t.dueNs <= NowNs()) status |= QS_TIMER;
    // Both words carry the same bits, computed from what is waiting now; MsgWaitForMultipleObjects
    // tests the high one.
    return (status & flags) << 16 | (status & flags);
}

BOOL WINAPI InSendMessage(VOID) {
    ThreadQueue* q = CurrentQueue();
    Lock lock(Mutex());
    // Non-empty just while a message from another thread is being handled, as sends within a
    // thread bypass the list.
    return !q->receiving.empty();
}

LONG WINAPI GetMessageTime(VOID) { return (LONG)CurrentQueue()->messageTime; }

DWORD WINAPI GetMessagePos(VOID) {
    POINT p = CurrentQueue()->messagePos;
    // Each coordinate is cut to 16 bits and keeps its sign when read back as a SHORT: (-5, 10)
    // packs to 0x000AFFFB.
    return MAKELONG((SHORT)p.x, (SHORT)p.y);
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return CallProc(proc, true, hwnd, msg, wParam, lParam, true);
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return CallProc(proc, false, hwnd, msg, wParam, lParam, false);
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD mask) {
    user::UserCall call("MsgWaitForMultipleObjects");
    ThreadQueue* q = CurrentQueue();
    // One of the wait slots is kept for the queue's own event, so 63 handles are the limit.
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    {
        Lock lock(Mutex());
        // Messages already waiting are reported at once, without looking at the handles.
        // GetQueueStatus locks again inside this lock.
        if (GetQueueStatus(mask) >> 16) return WAIT_OBJECT_0 + count;
    }
    std::vector<PVOID> objects;
    for (DWORD i = 0; i < count; ++i) {
        PVOID object = nullptr;
        if (!NT_SUCCESS(ObReferenceObjectByHandle(handles[i], SYNCHRONIZE, nullptr, UserMode, &object, nullptr))) {
            // The references taken so far are given back before failing.
            for (PVOID o : objects) ObfDereferenceObject(o);
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(object);
    }
    // Placed last so that its index equals count: with two handles the event is object 2, and its
    // signal returns WAIT_OBJECT_0 + 2.
    objects.push_back(&q->wake);
    // The kernel's built-in wait blocks cover just a few objects; beyond that the caller must
    // supply one per object, alive until the wait ends.
    std::vector<KWAIT_BLOCK> blocks(objects.size());
    LARGE_INTEGER t;
    // Relative time in 100 ns units: 250 ms becomes -2500000. For INFINITE a null pointer is
    // passed and this value is not used.
    t.QuadPart = -(LONGLONG)ms * 10000;
    NTSTATUS status = KeWaitForMultipleObjects((ULONG)objects.size(), objects.data(), waitAll ? WaitAll : WaitAny,
                                               UserRequest, UserMode, FALSE, ms == INFINITE ? nullptr : &t,
                                               blocks.data());
    // Stops at count: the queue's event was added without taking a reference.
    for (DWORD i = 0; i < count; ++i) ObfDereferenceObject(objects[i]);
    if (status == STATUS_TIMEOUT) return WAIT_TIMEOUT;
    if (status >= STATUS_WAIT_0 && status <= STATUS_WAIT_63) return WAIT_OBJECT_0 + (DWORD)(status - STATUS_WAIT_0);
    return WAIT_FAILED;
}

// Timers: the machine clock decides when WM_TIMER is due; one pending WM_TIMER per timer.
UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    user::UserCall call("SetTimer");
    ThreadQueue* q;
    Lock lock(Mutex());
    if (hwnd) {
        Window* w = CheckWindow(hwnd);
        if (!w) return 0;
        if (w->queue != CurrentQueue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        q = w->queue;
    } else {
        q = CurrentQueue();
        // The caller's id is ignored for thread timers; a fresh one is returned, and KillTimer
        // needs it.
        id = q->nextThreadTimerId++;
    }
    // The lower bound raises an interval of 0 to 10 ms; a timer that was due again at once would
    // keep Fetch from ever sleeping.
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    uint64_t due = NowNs() + (uint64_t)elapse * 1000000;
    // Setting a timer that exists changes it in place and starts its period anew, so a window has
    // one timer per id.
    for (Timer& t : q->timers)
        if (t.hwnd == hwnd && t.id == id) {
            t.elapseMs = elapse;
            t.proc = proc;
            t.dueNs = due;
            return hwnd ? 1 : id;
        }
    q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
    Wake(q);
    // Since 0 means failure, a window timer with id 0 reports 1, yet it is stored under 0 and must
    // be killed with 0.
    return hwnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    user::UserCall call("KillTimer");
    Lock lock(Mutex());
    ThreadQueue* q = CurrentQueue();
    if (hwnd) {
        Window* w = CheckWindow(hwnd);
        if (!w) return FALSE;
        q = w->queue;
    }
    auto& t = q->timers;
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it->hwnd == hwnd && it->id == id) {
            // WM_TIMER is made from this list when fetched, so erasing the entry also cancels a
            // tick that is due but not yet taken.
            t.erase(it);
            return TRUE;
        }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

} // extern "C"
