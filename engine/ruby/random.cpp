#include "ruby/random.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/string.h>
#include <mruby/variable.h>

// The seed of a state that draws before anyone seeded it.
static const uint32_t MT_DEFAULT_SEED = 5489;

static const mrb_data_type mt_state_type = {"$mrb_i_mt_state", mrb_free};

void mt_state_reset(mt_state *s)
{
    memset(s, 0, sizeof *s);
    s->mti = MT_WORDS + 1;
}

void mt_init_genrand(mt_state *s, uint32_t seed)
{
    s->mt[0] = seed;
    for (int i = 1; i < MT_WORDS; i++)
        s->mt[i] = 1812433253u * (s->mt[i - 1] ^ (s->mt[i - 1] >> 30)) + (uint32_t)i;
    s->mti = MT_WORDS;
}

__attribute__((noinline)) static void mt_regenerate(mt_state *s)
{
    static const uint32_t UPPER = 0x80000000u, LOWER = 0x7FFFFFFFu, MATRIX = 0x9908B0DFu;
    const int m = 397;
    uint32_t *mt = s->mt;
    int k = 0;
    for (; k < MT_WORDS - m; k++) {
        uint32_t y = (mt[k] & UPPER) | (mt[k + 1] & LOWER);
        mt[k] = mt[k + m] ^ (y >> 1) ^ ((y & 1u) ? MATRIX : 0u);
    }
    for (; k < MT_WORDS - 1; k++) {
        uint32_t y = (mt[k] & UPPER) | (mt[k + 1] & LOWER);
        mt[k] = mt[k + (m - MT_WORDS)] ^ (y >> 1) ^ ((y & 1u) ? MATRIX : 0u);
    }
    uint32_t y = (mt[MT_WORDS - 1] & UPPER) | (mt[0] & LOWER);
    mt[MT_WORDS - 1] = mt[m - 1] ^ (y >> 1) ^ ((y & 1u) ? MATRIX : 0u);
    s->mti = 0;
}

// The draw itself, inlined into the methods; the regeneration once every
// 624 draws stays out of line.
static inline uint32_t mt_next(mt_state *s)
{
    if (__builtin_expect(s->mti >= MT_WORDS, 0)) {
        if (s->mti == MT_WORDS + 1) mt_init_genrand(s, MT_DEFAULT_SEED);
        mt_regenerate(s);
    }
    uint32_t y = s->mt[s->mti++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    s->gen.u32 = y;
    return y;
}

uint32_t mt_genrand_int32(mt_state *s)
{
    return mt_next(s);
}

// A seed or limit as the methods take it: absent (nil), or the magnitude of
// an Integer or truncated Float. The magnitude is unsigned so that -2**63
// has one too (2**63).
struct random_arg {
    bool present;
    uint64_t magnitude;
};

static random_arg random_arg_read(mrb_state *mrb, mrb_value v)
{
    random_arg a = {false, 0};
    if (mrb_nil_p(v)) return a;
    int64_t i = 0;
    if (mrb_integer_p(v)) {
        i = mrb_integer(v);
    } else if (mrb_float_p(v)) {
        double f = mrb_float(v);
        if (isnan(f)) mrb_raise(mrb, E_FLOATDOMAIN_ERROR, "NaN");
        if (isinf(f)) mrb_raise(mrb, E_FLOATDOMAIN_ERROR, f < 0 ? "-Infinity" : "Infinity");
        double t = trunc(f);
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            mrb_raisef(mrb, E_RANGE_ERROR, "number (%v) too big for integer", v);
        i = (int64_t)t;
    } else {
        mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y to Integer", v);
    }
    a.present = true;
    a.magnitude = i < 0 ? (uint64_t)0 - (uint64_t)i : (uint64_t)i;
    return a;
}

// Seeds the state and answers the seed used: the given one, or the time in
// seconds plus the state's next draw.
static int64_t random_seed(mt_state *s, random_arg seed)
{
    uint64_t used = seed.magnitude;
    if (!seed.present) {
        int64_t sum = (int64_t)time(nullptr) + (int64_t)mt_next(s);
        used = sum < 0 ? (uint64_t)0 - (uint64_t)sum : (uint64_t)sum;
    }
    mt_init_genrand(s, (uint32_t)used);
    // 2**63 (from -2**63) keeps its bit pattern: it reads back as -2**63.
    return (int64_t)used;
}

// The two constant names Kernel#rand and friends look up on every call.
// Interning them per call halved rand's speed, so they are interned once per
// interpreter and thread (random_gem_init refreshes them for a new one).
static thread_local mrb_state *names_owner = nullptr;
static thread_local mrb_sym name_random, name_default;

static void random_names(mrb_state *mrb)
{
    if (names_owner == mrb) return;
    name_random = mrb_intern_lit(mrb, "Random");
    name_default = mrb_intern_lit(mrb, "DEFAULT");
    names_owner = mrb;
}

static struct RClass *random_class_of_top(mrb_state *mrb)
{
    random_names(mrb);
    mrb_value random = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), name_random);
    if (!mrb_class_p(random) && !mrb_module_p(random) && !mrb_sclass_p(random))
        mrb_raise(mrb, E_TYPE_ERROR, "constant look-up for non class/module");
    return mrb_class_ptr(random);
}

// The state of a Random. An object made by Random.allocate has none yet and
// gets a fresh, never initialised one; anything that is not a Random raises
// the argument reader's TypeError.
static mt_state *random_state(mrb_state *mrb, mrb_value obj)
{
    if (mrb_data_p(obj)) {
        const mrb_data_type *type = DATA_TYPE(obj);
        if (type == &mt_state_type && DATA_PTR(obj)) return (mt_state *)DATA_PTR(obj);
        if ((type == nullptr || type == &mt_state_type) &&
            mrb_obj_is_kind_of(mrb, obj, random_class_of_top(mrb))) {
            mt_state *s = (mt_state *)mrb_malloc(mrb, sizeof(mt_state));
            mt_state_reset(s);
            DATA_PTR(obj) = s;
            DATA_TYPE(obj) = &mt_state_type;
            return s;
        }
    }
    mrb_data_check_type(mrb, obj, &mt_state_type);
    return (mt_state *)DATA_PTR(obj);
}

static mt_state *random_default_state(mrb_state *mrb)
{
    struct RClass *random = random_class_of_top(mrb);
    return random_state(mrb, mrb_const_get(mrb, mrb_obj_value(random), name_default));
}

// The state a shuffle or sample uses: the given Random's, or the default one.
static mt_state *random_state_or_default(mrb_state *mrb, mrb_value random)
{
    return mrb_nil_p(random) ? random_default_state(mrb) : random_state(mrb, random);
}

// x mod m by multiplication with a reciprocal (exact for every 32-bit x
// and every m from 1), remembered for the last m: games ask for the same limit over and
// over, and a division costs more than the draw.
static inline uint32_t mod_u32(uint32_t x, uint32_t m)
{
    static thread_local uint32_t last_m = 0;
    static thread_local uint64_t reciprocal = 0;
    if (m != last_m) {
        last_m = m;
        reciprocal = UINT64_MAX / m + 1;
    }
    uint64_t low = reciprocal * x;
    return (uint32_t)(((unsigned __int128)low * m) >> 64);
}

static mrb_value random_rand_with(mrb_state *mrb, mt_state *s, mrb_value max_value)
{
    random_arg max = random_arg_read(mrb, max_value);
    uint32_t x = mt_next(s);
    if (max.present && max.magnitude != 0) {
        // A limit of 2**32 or more leaves the draw as it is.
        if (max.magnitude <= UINT32_MAX) return mrb_int_value(mrb, (mrb_int)mod_u32(x, (uint32_t)max.magnitude));
        return mrb_int_value(mrb, (mrb_int)x);
    }
    s->gen.real = (double)x / 4294967295.0;
    return mrb_float_value(mrb, s->gen.real);
}

static mrb_value random_srand_with(mrb_state *mrb, mt_state *s, mrb_value seed_value)
{
    random_arg seed = random_arg_read(mrb, seed_value);
    mrb_value previous = s->seeded ? mrb_int_value(mrb, s->seed) : mrb_nil_value();
    s->seed = random_seed(s, seed);
    s->seeded = 1;
    return previous;
}

// The one optional argument ("|o") of initialize, rand and srand; nil when
// it is not given.
static mrb_value optional_arg(mrb_state *mrb)
{
    mrb_value v = mrb_nil_value();
    mrb_get_args(mrb, "|o", &v);
    return v;
}

static mrb_value random_m_initialize(mrb_state *mrb, mrb_value self)
{
    random_arg seed = random_arg_read(mrb, optional_arg(mrb));
    if (!mrb_data_p(self)) mrb_data_check_type(mrb, self, &mt_state_type);
    if (DATA_TYPE(self) == &mt_state_type && DATA_PTR(self)) mrb_free(mrb, DATA_PTR(self));
    DATA_PTR(self) = nullptr;
    DATA_TYPE(self) = &mt_state_type;
    mt_state *s = (mt_state *)mrb_malloc(mrb, sizeof(mt_state));
    mt_state_reset(s);
    DATA_PTR(self) = s;
    s->seed = random_seed(s, seed);
    s->seeded = 1;
    return self;
}

// dup and clone make an object without a state; the copy goes on from
// where the original is, as a copy of a generator should.
static mrb_value random_m_initialize_copy(mrb_state *mrb, mrb_value self)
{
    mrb_value original;
    mrb_get_args(mrb, "o", &original);
    if (mrb_obj_equal(mrb, self, original)) return self;
    if (!mrb_data_p(self)) mrb_data_check_type(mrb, self, &mt_state_type);
    const mt_state *from = random_state(mrb, original);
    mt_state *s = (mt_state *)mrb_malloc(mrb, sizeof(mt_state));
    memcpy(s, from, sizeof(mt_state));
    if (DATA_TYPE(self) == &mt_state_type && DATA_PTR(self)) mrb_free(mrb, DATA_PTR(self));
    DATA_PTR(self) = s;
    DATA_TYPE(self) = &mt_state_type;
    return self;
}

static mrb_value random_m_rand(mrb_state *mrb, mrb_value self)
{
    mrb_value arg = optional_arg(mrb);  // read before the state is looked up
    return random_rand_with(mrb, random_state(mrb, self), arg);
}

static mrb_value random_m_srand(mrb_state *mrb, mrb_value self)
{
    mrb_value arg = optional_arg(mrb);  // read before the state is looked up
    return random_srand_with(mrb, random_state(mrb, self), arg);
}

static mrb_value random_f_rand(mrb_state *mrb, mrb_value)
{
    mrb_value arg = optional_arg(mrb);  // read before the state is looked up
    return random_rand_with(mrb, random_default_state(mrb), arg);
}

static mrb_value random_f_srand(mrb_state *mrb, mrb_value)
{
    mrb_value arg = optional_arg(mrb);  // read before the state is looked up
    return random_srand_with(mrb, random_default_state(mrb), arg);
}

// A nil Random means none, as `random = nil` promises (the reader's "|d"
// would refuse nil).
static mrb_value ary_shuffle_bang(mrb_state *mrb, mrb_value ary)
{
    if (RARRAY_LEN(ary) <= 1) return ary;
    mt_state *s = random_state_or_default(mrb, optional_arg(mrb));
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
    mrb_int n = RARRAY_LEN(ary);
    mrb_value *p = RARRAY_PTR(ary);
    for (mrb_int i = n - 1; i > 0; i--) {
        // A 32-bit division unless the Array is longer than 2**32 - 1.
        mrb_int j = n <= (mrb_int)UINT32_MAX ? (mrb_int)(mt_next(s) % (uint32_t)n)
                                              : (mrb_int)(mt_next(s) % (uint64_t)n);
        mrb_value t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
    return ary;
}

static mrb_value ary_shuffle(mrb_state *mrb, mrb_value ary)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(ary), RARRAY_PTR(ary));
    return mrb_funcall_argv(mrb, copy, mrb_intern_lit(mrb, "shuffle!"), argc, argv);
}

static mrb_value ary_sample(mrb_state *mrb, mrb_value ary)
{
    mrb_int count = 0;
    mrb_bool given = FALSE;
    mrb_value random = mrb_nil_value();
    mrb_get_args(mrb, "|i?o", &count, &given, &random);
    mt_state *s = random_state_or_default(mrb, random);
    mt_next(s);
    mrb_int n = RARRAY_LEN(ary);
    if (!given) {
        if (n == 0) return mrb_nil_value();
        if (n == 1) return mrb_ary_ref(mrb, ary, 0);
        return mrb_ary_ref(mrb, ary, (mrb_int)(mt_next(s) % (uint64_t)n));
    }
    if (count < 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "negative sample number");
    if (count > n) count = n;
    mrb_value result = mrb_ary_new_capa(mrb, count);
    // The picked indices, as Integers in an Array the collector owns.
    mrb_value picked = mrb_ary_new_capa(mrb, count);
    for (mrb_int k = 0; k < count; k++) {
        mrb_int r;
        bool again;
        do {
            r = (mrb_int)(mt_next(s) % (uint64_t)n);
            again = false;
            for (mrb_int q = 0; q < k; q++)
                if (mrb_integer(RARRAY_PTR(picked)[q]) == r) {
                    again = true;
                    break;
                }
        } while (again);
        mrb_ary_push(mrb, picked, mrb_int_value(mrb, r));
        mrb_ary_push(mrb, result, mrb_ary_ref(mrb, ary, r));
    }
    return result;
}

void random_gem_init(mrb_state *mrb)
{
    int arena = mrb_gc_arena_save(mrb);
    names_owner = nullptr;
    random_names(mrb);
    struct RClass *kernel = mrb->kernel_module;
    mrb_define_method(mrb, kernel, "rand", random_f_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, kernel, "srand", random_f_srand, MRB_ARGS_OPT(1));

    struct RClass *random = mrb_define_class(mrb, "Random", mrb->object_class);
    MRB_SET_INSTANCE_TT(random, MRB_TT_DATA);
    mrb_define_class_method(mrb, random, "rand", random_f_rand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random, "srand", random_f_srand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random, "initialize", random_m_initialize, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random, "initialize_copy", random_m_initialize_copy, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, random, "rand", random_m_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random, "srand", random_m_srand, MRB_ARGS_OPT(1));

    struct RClass *array = mrb->array_class;
    mrb_define_method(mrb, array, "shuffle", ary_shuffle, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, array, "shuffle!", ary_shuffle_bang, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, array, "sample", ary_sample, MRB_ARGS_OPT(2));

    // The gem's bytes would write its own record over our state.
    mrb_undef_method(mrb, random, "bytes");
    mrb_undef_class_method(mrb, random, "bytes");

    // Replaces the gem's DEFAULT (made with its own data type) without a
    // redefinition warning.
    mrb_value default_random = mrb_obj_new(mrb, random, 0, nullptr);
    mrb_const_set(mrb, mrb_obj_value(random), mrb_intern_lit(mrb, "DEFAULT"), default_random);
    mrb_gc_arena_restore(mrb, arena);
}
