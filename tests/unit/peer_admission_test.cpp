// The web server's admission policy on a clock of its own: which waiting
// request gets a slot and whose gives way, which answers the budgets hold
// or refuse, and when peers that stop reading give their room up.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "loopback_steps.h"
#include "net/peer_admission.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;

// A connection as the server keeps it, for the policy.
struct slot {
    std::string group;
    peer_admission_entry e = {};
};

struct admission_run {
    peer_admission a;
    std::deque<slot> slots;
    uint64_t now = 100000;

    ~admission_run()
    {
        for (slot &s : slots)
            peer_admission_leave(&a, &s.e);
    }

    slot &join(const std::string &group)
    {
        slots.emplace_back();
        slot &s = slots.back();
        s.group = group;
        peer_admission_join(&a, &s.e, group.c_str(), &s);
        return s;
    }

    // A slot given ago_ms before now, in an earlier round.
    slot &seated(const std::string &group, uint64_t ago_ms, peer_admission_phase phase)
    {
        slot &s = join(group);
        peer_admission_seat(&a, &s.e, now - ago_ms);
        s.e.seated_round = a.round - 1;
        peer_admission_set_phase(&a, &s.e, phase);
        return s;
    }

    int index_of(const peer_admission_entry *e) const
    {
        for (size_t i = 0; i < slots.size(); i++)
            if (&slots[i].e == e)
                return (int)i;
        return -1;
    }
};

// How an answer under way stands at now.
enum standing {
    KEEPS_RATE,  // its peer's system takes bytes as they come
    BEHIND,      // nothing taken for 20 s: behind its minimum rate
    STOPPED,     // 5 MB taken at once 100 s ago, nothing since: banked, not behind
};

void stand(peer_admission_entry *e, standing how, uint64_t total, uint64_t now)
{
    switch (how) {
    case KEEPS_RATE:
        transfer_pace_start(&e->pace, now - 1000, total, 0);
        transfer_pace_update(&e->pace, now, MB);
        break;
    case BEHIND:
        transfer_pace_start(&e->pace, now - 20000, total, 0);
        break;
    case STOPPED:
        transfer_pace_start(&e->pace, now - 100000, total, 0);
        transfer_pace_update(&e->pace, now - 99900, 5 * MB);
        break;
    }
    e->last_progress = e->pace.moved_at;
}

// What the answers under way hold and refuse, with a new answer or with
// none (what is past the budgets otherwise).
TEST(PeerAdmission, TheBudgetsHoldTheAnswersUnderWayAndRefuseOrMakeRoom)
{
    struct answer {
        const char *group;
        uint64_t held;
        standing how;
    };
    struct row {
        const char *name;
        std::vector<answer> under_way;  // oldest first
        const char *asker;              // null: nobody asks, the budgets are kept
        uint64_t want;
        bool room;
        std::vector<int> leaving;  // indexes into under_way, in the order they go
    };
    const row rows[] = {
        {"beside the answers under way", {{"a", 30 * MB, KEEPS_RATE}, {"b", 30 * MB, KEEPS_RATE},
                                          {"c", 30 * MB, KEEPS_RATE}}, "d", 31 * MB, true, {}},
        {"past the budget in all: refused, nothing goes",
         {{"a", 30 * MB, KEEPS_RATE}, {"b", 30 * MB, KEEPS_RATE}, {"c", 30 * MB, KEEPS_RATE}, {"d", 30 * MB, KEEPS_RATE}},
         "e", 31 * MB, false, {}},
        {"past its own peer's budget: refused, its first stays", {{"a", 20 * MB, KEEPS_RATE}}, "a", 20 * MB, false, {}},
        {"an answer alone may pass a peer's budget", {}, "a", 40 * MB, true, {}},
        {"those behind their rate make room, the newest first",
         {{"a", 30 * MB, BEHIND}, {"b", 30 * MB, BEHIND}, {"c", 30 * MB, KEEPS_RATE}, {"d", 30 * MB, KEEPS_RATE}}, "e",
         31 * MB, true, {1}},
        {"those that stopped make room after those behind",
         {{"a", 30 * MB, BEHIND}, {"b", 30 * MB, STOPPED}, {"c", 30 * MB, STOPPED}, {"d", 30 * MB, KEEPS_RATE}}, "e",
         60 * MB, true, {0, 2}},
        {"what cannot make room stays",
         {{"a", 30 * MB, BEHIND}, {"b", 30 * MB, STOPPED}, {"c", 30 * MB, KEEPS_RATE}, {"d", 30 * MB, KEEPS_RATE}}, "e",
         100 * MB, false, {}},
        {"only a peer's own answers make room in its budget",
         {{"a", 20 * MB, KEEPS_RATE}, {"b", 20 * MB, BEHIND}, {"b", 1 * MB, STOPPED}}, "a", 20 * MB, false, {}},
        {"a peer's own answer that stopped makes room in its budget",
         {{"a", 20 * MB, STOPPED}, {"b", 20 * MB, BEHIND}}, "a", 20 * MB, true, {0}},
        {"nobody asking: past the budget those behind go, the newest first",
         {{"a", 100 * MB, KEEPS_RATE}, {"b", 20 * MB, BEHIND}, {"c", 20 * MB, BEHIND}}, nullptr, 0, true, {2}},
        {"nobody asking: answers that stopped keep their place",
         {{"a", 100 * MB, KEEPS_RATE}, {"b", 20 * MB, STOPPED}, {"c", 20 * MB, STOPPED}}, nullptr, 0, true, {}},
    };
    for (const row &r : rows) {
        admission_run run;
        for (size_t i = 0; i < r.under_way.size(); i++) {
            const answer &w = r.under_way[i];
            slot &s = run.seated(w.group, 30000, PEER_ADMISSION_ANSWER);
            s.e.held = w.held;
            s.e.answered_at = run.now - 25000 + i;
            stand(&s.e, w.how, w.held + 10 * MB, run.now);
        }
        std::vector<peer_admission_leaving> leaving;
        bool room = true;
        if (r.asker) {
            slot &asker = run.seated(r.asker, 100, PEER_ADMISSION_AWAITING);
            room = peer_admission_answer_room(&run.a, &asker.e, r.want, run.now, &leaving);
        } else {
            peer_admission_keep_budgets(&run.a, run.now, &leaving);
        }
        EXPECT_EQ(room, r.room) << r.name;
        std::vector<int> gone;
        for (const peer_admission_leaving &l : leaving) {
            gone.push_back(run.index_of(l.e));
            EXPECT_EQ(l.e->phase, PEER_ADMISSION_GONE) << r.name;
            EXPECT_EQ(l.behind > 0, r.under_way[(size_t)gone.back()].how == BEHIND) << r.name;
        }
        EXPECT_EQ(gone, r.leaving) << r.name;
        for (size_t i = 0; i < r.under_way.size(); i++) {
            bool left = std::find(gone.begin(), gone.end(), (int)i) != gone.end();
            EXPECT_EQ(run.slots[i].e.phase, left ? PEER_ADMISSION_GONE : PEER_ADMISSION_ANSWER) << r.name << " " << i;
        }
    }
}

// How a slot stands when a waiting request asks for one.
enum holding_as {
    SETTLED,      // its request is with the game, given 2 s ago
    LATE_HEAD,    // its head still comes 200 ms after its slot
    COMING_HEAD,  // its head comes, its slot given 50 ms ago
    IDLE,         // its answer's peer took nothing for 4 s, banked
    IDLE_LONGER,  // the same for 8 s
    SLOW,         // its answer is behind its minimum rate
    FRESH,        // given in this round
};

void hold_as(admission_run &run, const std::string &group, holding_as how)
{
    uint64_t now = run.now;
    switch (how) {
    case SETTLED:
        run.seated(group, 2000, PEER_ADMISSION_AWAITING);
        return;
    case LATE_HEAD:
        run.seated(group, 200, PEER_ADMISSION_HEAD);
        return;
    case COMING_HEAD:
        run.seated(group, 50, PEER_ADMISSION_HEAD);
        return;
    case FRESH:
        run.seated(group, 0, PEER_ADMISSION_HEAD).e.seated_round = run.a.round;
        return;
    default:
        break;
    }
    slot &s = run.seated(group, 30000, PEER_ADMISSION_ANSWER);
    uint64_t idle = how == IDLE_LONGER ? 8000 : 4000;
    if (how == SLOW) {
        stand(&s.e, BEHIND, 20 * MB, now);
    } else {
        transfer_pace_start(&s.e.pace, now - idle - 100, 20 * MB, 0);
        transfer_pace_update(&s.e.pace, now - idle, MB);
    }
    s.e.last_progress = now - idle;
}

// Which connection gives its slot to a waiting request whose request has
// arrived whole.
TEST(PeerAdmission, AWaitingRequestTakesTheSlotOfOneThatGivesWay)
{
    struct holder {
        std::string group;
        int count;
        holding_as how;
    };
    struct row {
        const char *name;
        std::vector<holder> slots;  // given oldest first
        const char *asker;
        bool seated;
        int gives;  // the slot (index, oldest first) that gives way; -1: none
        bool own;
    };
    std::vector<holder> one_each;
    for (int i = 0; i < PEER_ADMISSION_SLOTS - 1; i++)
        one_each.push_back({"10.0.0." + std::to_string(i), 1, IDLE});
    auto with = [&](holder h) {
        std::vector<holder> all = one_each;
        all.push_back(h);
        return all;
    };
    const row rows[] = {
        {"a free slot: nobody gives way", {{"a", 1, SETTLED}}, "b", true, -1, false},
        {"its peer at its share: its own that moved nothing longest", {{"a", 5, IDLE}, {"a", 1, IDLE_LONGER},
                                                                      {"a", 26, IDLE}}, "a", true, 5, true},
        {"every slot taken: of a peer holding more, a late head first",
         {{"a", 31, SETTLED}, {"b", 31, SETTLED}, {"b", 1, SLOW}, {"a", 1, LATE_HEAD}, {"c", 32, SETTLED},
          {"d", 32, SETTLED}}, "e", true, 63, false},
        {"every slot taken: then the one furthest behind",
         {{"a", 32, SETTLED}, {"b", 31, SETTLED}, {"c", 1, IDLE_LONGER}, {"b", 1, SLOW}, {"c", 31, SETTLED},
          {"d", 32, SETTLED}}, "e", true, 64, false},
        {"peers holding no more than the asker's keep theirs while its own slot is unsettled",
         with({"x", 1, COMING_HEAD}), "x", false, -1, false},
        {"any peer's gives way once every slot of the asker's peer is settled", with({"x", 1, SETTLED}), "x", true, 0,
         false},
        {"a slot given in this round gives way to no one", {{"a", 32, FRESH}}, "a", false, -1, false},
    };
    for (const row &r : rows) {
        admission_run run;
        peer_admission_next_round(&run.a);
        for (const holder &h : r.slots)
            for (int i = 0; i < h.count; i++)
                hold_as(run, h.group, h.how);
        slot &asker = run.join(r.asker);
        peer_admission_set_phase(&run.a, &asker.e, PEER_ADMISSION_WAITING);
        std::vector<peer_admission_seating> seated = peer_admission_seat_waiting(&run.a, {&asker.e}, run.now);
        ASSERT_EQ(seated.size(), r.seated ? 1u : 0u) << r.name;
        EXPECT_EQ(asker.e.phase, r.seated ? PEER_ADMISSION_HEAD : PEER_ADMISSION_WAITING) << r.name;
        if (!r.seated)
            continue;
        EXPECT_EQ(run.index_of(seated[0].gave_way.e), r.gives) << r.name;
        EXPECT_EQ(seated[0].own, r.own) << r.name;
        if (r.gives >= 0) {
            EXPECT_EQ(run.slots[(size_t)r.gives].e.phase, PEER_ADMISSION_GONE) << r.name;
        }
        EXPECT_LE(run.a.serving, PEER_ADMISSION_SLOTS) << r.name;
    }
}

// What a peer's system has taken of its answer ms after it began.
using taking = std::function<uint64_t(uint64_t ms)>;

// Takes share bytes at full speed (in its first 200 ms), then nothing.
taking takes_then_stops(uint64_t share)
{
    return [=](uint64_t ms) { return ms >= 200 ? share : share * ms / 200; };
}

taking takes_all_at_once()
{
    return [](uint64_t ms) { return ms >= 200 ? UINT64_MAX : ms * 64 * MB / 200; };
}

// Peers each asking for a large answer, against the policy as the server
// uses it: each poll brings what their systems took to their meters (the
// server hands the systems what they hold beside, 2 MB), keeps the budgets
// and closes what gave way; a peer asks again again_ms after a refusal or
// a whole answer, and at once when its answer was cut.
struct answer_run : admission_run {
    struct peer {
        std::string group;
        taking takes;
        uint64_t again_ms;
        slot *s = nullptr;
        uint64_t began = 0, next_ask = 0;
        int whole = 0, refused = 0, cut = 0;
        std::vector<uint64_t> asked, got_room;
    };
    static constexpr uint64_t ANSWER = 31 * MB;
    static constexpr uint64_t SYSTEMS_HOLD = 2 * MB;
    std::vector<peer> peers;
    // Each answer that gave way: its peer and the peer it gave way to
    // (empty: none asked).
    std::vector<std::pair<std::string, std::string>> gave_way;

    void add(const std::string &group, taking takes, uint64_t again_ms)
    {
        peers.emplace_back();
        peers.back().group = group;
        peers.back().takes = std::move(takes);
        peers.back().again_ms = again_ms;
        peers.back().next_ask = now;
    }

    void close(slot *s, bool cut)
    {
        peer_admission_leave(&a, &s->e);
        for (peer &p : peers) {
            if (p.s != s)
                continue;
            p.s = nullptr;
            if (cut) {
                p.cut++;
                p.next_ask = now;
            }
        }
    }

    void let_go(const std::vector<peer_admission_leaving> &leaving, const std::string &to)
    {
        for (const peer_admission_leaving &l : leaving) {
            slot *gone = (slot *)l.e->owner;
            gave_way.push_back({gone->group, to});
            close(gone, true);
        }
    }

    void ask(peer &p)
    {
        p.asked.push_back(now);
        slot &s = seated(p.group, 0, PEER_ADMISSION_AWAITING);
        std::vector<peer_admission_leaving> leaving;
        bool room = peer_admission_answer_room(&a, &s.e, ANSWER, now, &leaving);
        let_go(leaving, p.group);
        if (!room) {
            p.refused++;
            close(&s, false);
            p.next_ask = now + p.again_ms;
            return;
        }
        p.got_room.push_back(now);
        p.s = &s;
        p.began = now;
        s.e.answered_at = now;
        s.e.held = ANSWER;
        transfer_pace_start(&s.e.pace, now, ANSWER, 0);
        peer_admission_set_phase(&a, &s.e, PEER_ADMISSION_ANSWER);
    }

    void poll()
    {
        peer_admission_next_round(&a);
        for (peer &p : peers) {
            if (!p.s && (int64_t)(now - p.next_ask) >= 0)
                ask(p);
            if (!p.s)
                continue;
            uint64_t taken = std::min(p.takes(now - p.began), ANSWER);
            transfer_pace_update(&p.s->e.pace, now, taken);
            p.s->e.held = ANSWER - std::min(ANSWER, taken + SYSTEMS_HOLD);
            if (taken == ANSWER) {
                p.whole++;
                close(p.s, false);
                p.next_ask = now + p.again_ms;
            }
        }
        std::vector<peer_admission_leaving> leaving;
        peer_admission_keep_budgets(&a, now, &leaving);
        let_go(leaving, "");
    }

    void run_for(uint64_t ms)
    {
        for (uint64_t end = now + ms; now < end; now += 100)
            poll();
    }
};

// Four peers take the first megabyte of a 31 MB answer at full speed and
// stop reading, asking again at once whenever dropped; a fifth asks for it
// every 2 s and reads at full speed, from the start or a minute later.
// While nobody asks for room, their banks keep them in place; once the
// fifth's answer does not fit, one that has taken nothing for its patience
// (a first step that large: 90 s) gives way, the newest first, and the
// fifth takes its room at once. One that gave way may ask again, and gets
// room where there is some, but makes no other that stopped give way, and
// its new answer gives way once it has taken nothing for a window: after
// the first 90 s the four never hold the budget against the fifth for
// longer than the window and an ask.
TEST(PeerAdmission, PeersThatStopReadingGiveWayNinetySecondsAfterTheirLastByte)
{
    struct row {
        const char *name;
        uint64_t fifth_after;
    };
    const row rows[] = {{"the fifth asks from the start", 500}, {"the fifth asks a minute later", 60000}};
    for (const row &r : rows) {
        answer_run run;
        for (int i = 0; i < 4; i++)
            run.add("127.0.0." + std::to_string(2 + i), takes_then_stops(MB), 0);
        run.run_for(r.fifth_after);
        EXPECT_TRUE(run.gave_way.empty()) << r.name;
        // The four's systems took their last bytes 200 ms after they asked.
        const uint64_t last_byte = run.peers[3].began + 200;
        const uint64_t patience = TRANSFER_PACE_FIRST_STEP_MOST_MS;
        run.add("127.0.0.6", takes_all_at_once(), 2000);
        answer_run::peer &fifth = run.peers.back();
        run.run_for(200000);
        ASSERT_FALSE(fifth.got_room.empty()) << r.name;
        // Refused until the four had taken nothing for their patience,
        // then room at the first ask after.
        uint64_t first = fifth.got_room[0];
        EXPECT_GE(first, last_byte + patience) << r.name;
        EXPECT_EQ(first, *std::find_if(fifth.asked.begin(), fifth.asked.end(), [&](uint64_t at) {
            return at >= last_byte + patience;
        })) << r.name;
        ASSERT_FALSE(run.gave_way.empty()) << r.name;
        EXPECT_EQ(run.gave_way[0], std::make_pair(std::string("127.0.0.5"), std::string("127.0.0.6")))
            << r.name << ": the newest goes, and one is enough";
        // Only for the fifth, never for one of the four asking again.
        for (const auto &g : run.gave_way)
            EXPECT_EQ(g.second, "127.0.0.6") << r.name << ": " << g.first;
        // Never refused for longer than the window and an ask after that.
        for (size_t i = 1; i < fifth.got_room.size(); i++)
            EXPECT_LE(fifth.got_room[i] - fifth.got_room[i - 1], TRANSFER_PACE_WINDOW_MS + 2000 + 500)
                << r.name << " room " << i;
        EXPECT_GE(fifth.whole, 30) << r.name;
        for (int i = 0; i < 4; i++) {
            const answer_run::peer &p = run.peers[(size_t)i];
            EXPECT_GE(p.got_room.size(), 2u) << r.name << ": " << p.group << " asked again and got room";
            EXPECT_EQ(p.whole, 0) << r.name;
        }
    }
}

// Readers whose systems take their bytes in steps seconds or minutes
// apart, at the minimum rate or more, keep their places however often a
// large answer that does not fit is asked for, whatever their receive
// buffers hold.
TEST(PeerAdmission, ReadersThatKeepTakingBytesKeepTheirPlaces)
{
    struct row {
        const char *name;
        taking takes;
        int readers;  // enough that the fifth's answer does not fit
        uint64_t run_ms;
    };
    // 64 KB each 3, 4 or 5 s in turn, after 1 MB at once.
    auto kernel_like = [](uint64_t ms) {
        uint64_t taken = MB, at = 0;
        for (int i = 0; at + 3000 + (uint64_t)(i % 3) * 1000 <= ms; i++) {
            at += 3000 + (uint64_t)(i % 3) * 1000;
            taken += 64 * KB;
        }
        return taken;
    };
    // A 4 MB receive buffer: 8.3 MB at once, then 520-785 KB each time its
    // reader has freed as much.
    auto four_mb = [](loopback_reading read) {
        return loopback_window(LOOPBACK_4MB_FILL, loopback_4mb_steps(), std::move(read));
    };
    const uint64_t at_the_rate = TRANSFER_PACE_BYTES * 1000 / TRANSFER_PACE_WINDOW_MS + 1;
    const row rows[] = {
        {"64 KB every 3 to 5 s", kernel_like, 4, 120000},
        {"10 KB/s in reads of 60 KB on loopback", loopback_steps_at_10kb, 4, 120000},
        {"the default buffer at the rate",
         loopback_window(LOOPBACK_DEFAULT_FILL, loopback_default_steps(), loopback_reads_at(at_the_rate)), 4, 120000},
        // Steps 35-51 s apart.
        {"a 4 MB buffer at 15 KB/s", four_mb(loopback_reads_at(15 * KB)), 5, 300000},
        // 81 s after the first step, then 120 s.
        {"a 4 MB buffer at the rate", four_mb(loopback_reads_at(at_the_rate)), 5, 300000},
        {"a 4 MB buffer read in 1 s bursts with 8 s silences", four_mb(loopback_reads_in_bursts(11980, 1000, 9000)), 5,
         300000},
    };
    for (const row &r : rows) {
        answer_run run;
        for (int i = 0; i < r.readers; i++)
            run.add("127.0.0." + std::to_string(2 + i), r.takes, 0);
        run.run_for(1000);
        run.add("127.0.0.9", takes_all_at_once(), 2000);
        answer_run::peer &fifth = run.peers.back();
        run.run_for(r.run_ms);
        EXPECT_TRUE(run.gave_way.empty()) << r.name << ": " << run.gave_way[0].first;
        for (int i = 0; i < r.readers; i++)
            EXPECT_EQ(run.peers[(size_t)i].cut, 0) << r.name << " " << i;
        // It waited, refused, across their steps (room comes only as their
        // readers take what the server holds).
        EXPECT_GE(fifth.refused, 40) << r.name;
    }
}

}  // namespace
