#include "net/peer_admission.h"

#include <stdio.h>

#include <algorithm>

namespace {

bool holds_slot(peer_admission_phase phase)
{
    return phase >= PEER_ADMISSION_HEAD;
}

// The slot or the place among the waiting that a phase takes, counted for
// its peer and in all.
void count_in(peer_admission *a, const peer_admission_entry *e, int delta)
{
    if (!e->holder)
        return;
    if (holds_slot(e->phase)) {
        e->holder->serving += delta;
        a->serving += delta;
    } else if (e->phase == PEER_ADMISSION_WAITING) {
        e->holder->waiting += delta;
        a->waiting += delta;
    }
}

bool moved_nothing_for(const peer_admission_entry *e, uint64_t ms, uint64_t now)
{
    return (int64_t)(now - e->last_progress) >= (int64_t)ms;
}

// A connection that may give its slot to a waiting one: still sending its
// request, or taking (or not taking) its answer; never one whose request
// the game holds, nor one that has not been read yet.
bool may_give_way(const peer_admission *a, const peer_admission_entry *e)
{
    if (e->seated_round == a->round)
        return false;
    return e->phase == PEER_ADMISSION_HEAD || e->phase == PEER_ADMISSION_BODY || e->phase == PEER_ADMISSION_ANSWER ||
           e->phase == PEER_ADMISSION_LINGER;
}

// A connection that may give way and does: it moves slower than the
// minimum rate, or moved nothing for long enough. A head comes in one piece
// from a peer that means it: one still coming a while after the slot was
// given is not coming at a fair rate, whatever trickles in.
bool gives_way(const peer_admission_entry *e, uint64_t now)
{
    if (e->phase == PEER_ADMISSION_HEAD)
        return (int64_t)(now - e->seated_at) >= (int64_t)PEER_ADMISSION_HEAD_STALL_MS;
    if (transfer_pace_ahead(&e->pace, now) < 0)
        return true;
    return moved_nothing_for(e, e->phase == PEER_ADMISSION_BODY ? PEER_ADMISSION_BODY_STALL_MS : PEER_ADMISSION_STALL_MS,
                             now);
}

// Furthest from a fair rate first: late heads, then those behind their
// rate, the furthest behind first, then the one that moved nothing for the
// longest (what is banked says little of a peer that stopped).
bool worse_way(const peer_admission_way &a, const peer_admission_way &b)
{
    if (a.head != b.head)
        return a.head;
    bool a_behind = !a.head && a.ahead < 0, b_behind = !b.head && b.ahead < 0;
    if (a_behind != b_behind)
        return a_behind;
    if (a_behind && a.ahead != b.ahead)
        return a.ahead < b.ahead;
    return a.idle > b.idle;
}

// Lists p among the peers whose records are cleared after this seating.
void touch(peer_admission *a, peer_admission_peer *p)
{
    if (p->ways.empty() && !p->unsettled)
        a->touched.push_back(p);
}

void unsettle(peer_admission *a, peer_admission_peer *p)
{
    touch(a, p);
    p->unsettled = true;
}

// The connections that give way now, worst first, found in one pass; each
// peer's own are listed in its record. A slot is settled once its request
// has arrived whole, it was given PEER_ADMISSION_SETTLED_MS ago or more and
// it does not give way: its peer holds it by the game's doing or takes its
// answer at the rate, which a flood cannot do cheaply.
std::vector<peer_admission_way> ways_out(peer_admission *a, uint64_t now)
{
    std::vector<peer_admission_way> ways;
    for (peer_admission_entry *e = a->newest; e; e = e->older) {
        if (!holds_slot(e->phase))
            continue;
        bool giving = may_give_way(a, e) && gives_way(e, now);
        if (giving || e->phase == PEER_ADMISSION_HEAD || e->phase == PEER_ADMISSION_BODY ||
            (int64_t)(now - e->seated_at) < (int64_t)PEER_ADMISSION_SETTLED_MS)
            unsettle(a, e->holder);
        if (!giving)
            continue;
        bool head = e->phase == PEER_ADMISSION_HEAD;
        ways.push_back({e, head ? 0 : transfer_pace_ahead(&e->pace, now), now - e->last_progress, head, false});
    }
    // The list is newest first: on a tie the older one goes.
    std::reverse(ways.begin(), ways.end());
    std::stable_sort(ways.begin(), ways.end(), worse_way);
    for (size_t i = 0; i < ways.size(); i++) {
        peer_admission_peer *p = ways[i].e->holder;
        touch(a, p);
        p->ways.push_back(i);
    }
    return ways;
}

// The first of holder's own ways not taken yet.
peer_admission_way *own_way(std::vector<peer_admission_way> &ways, peer_admission_peer *holder)
{
    while (holder->next_way < holder->ways.size() && ways[holder->ways[holder->next_way]].taken)
        holder->next_way++;
    return holder->next_way < holder->ways.size() ? &ways[holder->ways[holder->next_way]] : nullptr;
}

// The worst of ways that a connection of mine may take: one of a peer that
// holds more slots, or of any peer when every slot mine holds is settled.
// Waiting connections are looked at fewest slots first, so a scan for one
// count goes on where the last stopped (what it passed was taken, or of a
// peer holding no more), and the choice costs at most a pass over the list
// for each count; any untaken way is found from where the last such look
// stopped.
struct way_scan {
    int scanned_for = -1;
    size_t cursor = 0;
    size_t any = 0;
};

peer_admission_way *fair_way(std::vector<peer_admission_way> &ways, const peer_admission_peer *mine, way_scan *scan)
{
    if (!mine->unsettled) {
        while (scan->any < ways.size() && ways[scan->any].taken)
            scan->any++;
        return scan->any < ways.size() ? &ways[scan->any] : nullptr;
    }
    int have = mine->serving;
    if (scan->scanned_for != have) {
        scan->scanned_for = have;
        scan->cursor = 0;
    }
    for (; scan->cursor < ways.size(); ++scan->cursor) {
        peer_admission_way &w = ways[scan->cursor];
        if (!w.taken && w.e->holder->serving > have)
            return &w;
    }
    return nullptr;
}

// What answers hold, in all and of one peer, and how many answers that is.
struct holding {
    uint64_t bytes = 0;
    int answers = 0;
};

// Over a budget: the bytes pass it and more than one answer holds them (an
// answer alone may pass it).
bool passes(const holding &h, uint64_t budget)
{
    return h.bytes > budget && h.answers > 1;
}

bool newer_answer(const peer_admission_entry *a, const peer_admission_entry *b)
{
    return (int64_t)(a->answered_at - b->answered_at) > 0;
}

// Whether an answer of p gave way for having stopped within
// PEER_ADMISSION_STOPPED_MS (an older mark is forgotten here).
bool stopped_lately(peer_admission *a, const peer_admission_peer *p, uint64_t now)
{
    auto it = a->stopped.find(p->group);
    if (it == a->stopped.end())
        return false;
    if ((int64_t)(now - it->second) < (int64_t)PEER_ADMISSION_STOPPED_MS)
        return true;
    a->stopped.erase(it);
    return false;
}

// Whether the peer of an answer under way has stopped taking it: nothing
// taken for its patience (what its steps say of its reader), or for a
// window when an answer of the same peer gave way for having stopped
// lately: that peer has shown what its silences mean.
bool has_stopped(peer_admission *a, const peer_admission_entry *o, uint64_t now)
{
    if (transfer_pace_stopped(&o->pace, now))
        return true;
    return o->pace.moved < o->pace.total && transfer_pace_idle(&o->pace, now) >= TRANSFER_PACE_WINDOW_MS &&
           stopped_lately(a, o->holder, now);
}

void mark_stopped(peer_admission *a, const peer_admission_peer *p, uint64_t now)
{
    // Each mark stands for an answer that held the budget while it took
    // nothing, so there are never many; the old ones go as new ones come.
    for (auto it = a->stopped.begin(); it != a->stopped.end();)
        it = (int64_t)(now - it->second) >= (int64_t)PEER_ADMISSION_STOPPED_MS ? a->stopped.erase(it) : std::next(it);
    a->stopped[p->group] = now;
}

// Keeps the answers held within the budgets. Those whose readers keep the
// minimum rate stay, whatever they hold: whether an answer is stuck is the
// pace meter's word, so a reader whose system takes its bytes in steps
// seconds apart is never taken for one. What is over a budget gives way
// among those behind their rate, the newest first. With a new answer of
// want bytes for e (an entry awaiting its answer), only the budgets it
// counts in are looked at, nothing goes unless that makes room in one of
// them, and answers whose peers have stopped taking them give way after
// those behind, the newest first, unless e's own peer stopped lately; false
// when even that makes no room: the answer is refused, and nothing goes.
bool within_budgets(peer_admission *a, uint64_t now, peer_admission_entry *e, uint64_t want,
                    std::vector<peer_admission_leaving> *leaving)
{
    holding all;
    std::unordered_map<const peer_admission_peer *, holding> peers;
    std::vector<peer_admission_entry *> behind, stopped;
    const peer_admission_peer *holder = e ? e->holder : nullptr;
    bool stopped_give_way = e && !stopped_lately(a, holder, now);
    for (peer_admission_entry *o = a->newest; o; o = o->older) {
        if (o->phase != PEER_ADMISSION_ANSWER)
            continue;
        all.bytes += o->held;
        all.answers++;
        holding &p = peers[o->holder];
        p.bytes += o->held;
        p.answers++;
        if (transfer_pace_ahead(&o->pace, now) < 0)
            behind.push_back(o);
        else if (stopped_give_way && has_stopped(a, o, now))
            stopped.push_back(o);
    }
    if (e) {
        all.bytes += want;
        all.answers++;
        peers[holder].bytes += want;
        peers[holder].answers++;
    }
    auto over = [&](const peer_admission_peer *p) {
        return passes(all, PEER_ADMISSION_ANSWER_BYTES) || passes(peers[p], PEER_ADMISSION_PEER_ANSWER_BYTES);
    };
    // Whether o going makes room in a budget that is passed: for a new
    // answer, one it counts in.
    auto helps = [&](const peer_admission_entry *o) {
        return e ? passes(all, PEER_ADMISSION_ANSWER_BYTES) || (o->holder == holder && over(holder)) : over(o->holder);
    };
    if (e && !over(holder))
        return true;
    // Those behind their rate go before those that stopped.
    std::stable_sort(behind.begin(), behind.end(), newer_answer);
    std::stable_sort(stopped.begin(), stopped.end(), newer_answer);
    std::vector<peer_admission_entry *> ways = behind;
    ways.insert(ways.end(), stopped.begin(), stopped.end());
    size_t first = leaving->size();
    for (peer_admission_entry *o : ways) {
        if (!helps(o))
            continue;
        holding &p = peers[o->holder];
        int64_t ahead = transfer_pace_ahead(&o->pace, now);
        leaving->push_back({o, all.bytes - (e ? want : 0), p.bytes - (o->holder == holder ? want : 0),
                            ahead < 0 ? -ahead : 0, transfer_pace_idle(&o->pace, now)});
        all.bytes -= o->held;
        all.answers--;
        p.bytes -= o->held;
        p.answers--;
    }
    // Nothing goes for an answer that is refused all the same.
    if (e && over(holder)) {
        leaving->resize(first);
        return false;
    }
    for (size_t i = first; i < leaving->size(); i++) {
        peer_admission_entry *o = (*leaving)[i].e;
        if (!(*leaving)[i].behind)
            mark_stopped(a, o->holder, now);
        peer_admission_set_phase(a, o, PEER_ADMISSION_GONE);
    }
    return true;
}

}  // namespace

void peer_admission_join(peer_admission *a, peer_admission_entry *e, const char *group, void *owner)
{
    peer_admission_peer &p = a->peers[group];
    if (!p.group[0])
        snprintf(p.group, sizeof p.group, "%s", group);
    p.connections++;
    e->holder = &p;
    e->owner = owner;
    e->phase = PEER_ADMISSION_GONE;
    e->newer = nullptr;
    e->older = a->newest;
    if (a->newest)
        a->newest->newer = e;
    a->newest = e;
}

void peer_admission_leave(peer_admission *a, peer_admission_entry *e)
{
    peer_admission_peer *p = e->holder;
    if (!p)
        return;
    peer_admission_set_phase(a, e, PEER_ADMISSION_GONE);
    (e->newer ? e->newer->older : a->newest) = e->older;
    if (e->older)
        e->older->newer = e->newer;
    e->newer = e->older = nullptr;
    e->holder = nullptr;
    if (--p->connections == 0)
        a->peers.erase(p->group);
}

void peer_admission_set_phase(peer_admission *a, peer_admission_entry *e, peer_admission_phase phase)
{
    if (e->phase == phase)
        return;
    count_in(a, e, -1);
    e->phase = phase;
    count_in(a, e, 1);
}

void peer_admission_reset(peer_admission *a)
{
    a->peers.clear();
    a->newest = nullptr;
    a->serving = a->waiting = 0;
    a->touched.clear();
    a->stopped.clear();
}

void peer_admission_next_round(peer_admission *a)
{
    a->round++;
}

bool peer_admission_seated_now(const peer_admission *a, const peer_admission_entry *e)
{
    return e->seated_round == a->round;
}

bool peer_admission_slot_free(const peer_admission *a, const peer_admission_peer *p)
{
    return p->serving < PEER_ADMISSION_PEER_SLOTS && a->serving < PEER_ADMISSION_SLOTS;
}

void peer_admission_seat(peer_admission *a, peer_admission_entry *e, uint64_t now)
{
    peer_admission_set_phase(a, e, PEER_ADMISSION_HEAD);
    e->seated_at = now;
    e->seated_round = a->round;
    e->last_progress = now;
}

peer_admission_place peer_admission_place_to_wait(peer_admission *a, peer_admission_peer *p)
{
    if (p->waiting >= PEER_ADMISSION_PEER_WAITING_PLACES)
        return {false, p};
    if (a->waiting < PEER_ADMISSION_WAITING_PLACES)
        return {true, nullptr};
    // Every place to wait is taken: the peer waiting with the most gives one.
    peer_admission_peer *most = nullptr;
    int count = p->waiting + 1;
    for (auto &q : a->peers) {
        if (q.second.waiting > count) {
            count = q.second.waiting;
            most = &q.second;
        }
    }
    return {false, most};
}

std::vector<peer_admission_entry *> peer_admission_waiting(const peer_admission *a, const peer_admission_peer *p)
{
    std::vector<peer_admission_entry *> waiting;
    for (peer_admission_entry *e = a->newest; e; e = e->older)
        if (e->phase == PEER_ADMISSION_WAITING && (!p || e->holder == p))
            waiting.push_back(e);
    std::reverse(waiting.begin(), waiting.end());
    return waiting;
}

// Peers holding the fewest slots go first (then the oldest connection), so
// no number of peers holding a slot each keeps another peer out, not even
// one that holds a slot in good standing; a peer still sending a request
// never takes the slot of one holding as many, since each such take would
// make its victim take the next, round and round.
std::vector<peer_admission_seating> peer_admission_seat_waiting(peer_admission *a,
                                                                std::vector<peer_admission_entry *> ready,
                                                                uint64_t now)
{
    std::vector<peer_admission_seating> seated;
    std::stable_sort(ready.begin(), ready.end(), [](const peer_admission_entry *x, const peer_admission_entry *y) {
        return x->holder->serving < y->holder->serving;
    });
    std::vector<peer_admission_way> ways;
    bool ways_found = false;
    way_scan scan;
    for (peer_admission_entry *e : ready) {
        peer_admission_peer *mine = e->holder;
        bool own = mine->serving >= PEER_ADMISSION_PEER_SLOTS;
        if (!own && a->serving < PEER_ADMISSION_SLOTS) {
            peer_admission_seat(a, e, now);
            seated.push_back({e, {}, false, 0, 0});
            if (ways_found)
                unsettle(a, mine);
            continue;
        }
        if (!ways_found) {
            ways = ways_out(a, now);
            ways_found = true;
        }
        peer_admission_way *way = own ? own_way(ways, mine) : fair_way(ways, mine, &scan);
        if (!way)
            continue;
        way->taken = true;
        seated.push_back({e, *way, own, way->e->holder->serving, a->serving});
        peer_admission_set_phase(a, way->e, PEER_ADMISSION_GONE);
        peer_admission_seat(a, e, now);
        unsettle(a, mine);
    }
    // Nothing leaves within this step, so the records are all there.
    for (peer_admission_peer *p : a->touched) {
        p->ways.clear();
        p->next_way = 0;
        p->unsettled = false;
    }
    a->touched.clear();
    return seated;
}

peer_admission_held peer_admission_answers_held(const peer_admission *a, const peer_admission_peer *p)
{
    peer_admission_held held = {0, 0};
    for (const peer_admission_entry *e = a->newest; e; e = e->older) {
        if (e->phase != PEER_ADMISSION_ANSWER)
            continue;
        held.all += e->held;
        held.peer += e->holder == p ? e->held : 0;
    }
    return held;
}

bool peer_admission_answer_room(peer_admission *a, peer_admission_entry *e, uint64_t want, uint64_t now,
                                std::vector<peer_admission_leaving> *leaving)
{
    return within_budgets(a, now, e, want, leaving);
}

void peer_admission_keep_budgets(peer_admission *a, uint64_t now, std::vector<peer_admission_leaving> *leaving)
{
    within_budgets(a, now, nullptr, 0, leaving);
}
