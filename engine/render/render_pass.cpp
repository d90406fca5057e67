#include "render/render_pass.h"

#include <math.h>

#include "core/log.h"
#include "core/metadata.h"
#include "core/text.h"
#include "core/threadstream.h"
#include "render/font.h"
#include "render/render_commands.h"
#include "render/render_context.h"
#include "render/texture_cache.h"

// ---------------------------------------------------------------------------
// Pure helpers

render_view render_view_of(const render_context *ctx)
{
    render_context *c = const_cast<render_context *>(ctx);
    render_view v;
    v.on = SDL_AtomicGet(&c->transform_on);
    v.scale = render_context_scale(ctx);
    v.origin_x = SDL_AtomicGet(&c->origin_x);
    v.origin_y = SDL_AtomicGet(&c->origin_y);
    v.y_direction = ctx->y_direction;
    v.letterbox_x = SDL_AtomicGet(&c->letterbox_x);
    v.letterbox_y = SDL_AtomicGet(&c->letterbox_y);
    return v;
}

SDL_FRect render_view_rect(const render_view *view, float x, float y, float w, float h, bool letterbox)
{
    if (!view->on)
        return SDL_FRect{0, 0, 0, 0};
    float s = view->scale;
    float xp = x + (float)view->origin_x;
    if (w < 0) xp += w;
    float hp = h * (float)view->y_direction;
    float yp = y * (float)view->y_direction + (float)view->origin_y;
    if (hp < 0) yp += hp;
    SDL_FRect r = {xp * s, yp * s, fabsf(w) * s, fabsf(hp) * s};
    if (letterbox) {
        r.x += (float)view->letterbox_x;
        r.y += (float)view->letterbox_y;
    }
    return r;
}

SDL_FPoint render_view_point(const render_view *view, float x, float y, bool letterbox)
{
    if (!view->on)
        return SDL_FPoint{0, 0};
    float s = view->scale;
    SDL_FPoint p = {(x + (float)view->origin_x) * s, (y * (float)view->y_direction + (float)view->origin_y) * s};
    if (letterbox) {
        p.x += (float)view->letterbox_x;
        p.y += (float)view->letterbox_y;
    }
    return p;
}

SDL_BlendMode render_blend_mode(int32_t blendmode)
{
    switch (blendmode) {
    case 0: return SDL_BLENDMODE_NONE;
    case 2: return SDL_BLENDMODE_ADD;
    case 3: return SDL_BLENDMODE_MOD;
    case 4: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}

uint8_t render_clamp_channel(int32_t value)
{
    return (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
}

int32_t render_float_to_i32(float value)
{
    if (value != value) return 0;
    if (value <= -2147483648.0f) return INT32_MIN;
    if (value >= 2147483648.0f) return INT32_MAX;
    return (int32_t)value;
}

float render_texture_scale(int32_t texture_scale_enum, int32_t render_target, float display_scale)
{
    if (render_target) return display_scale;
    switch (texture_scale_enum) {
    case 100: return 1.0f;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 200: return 2.0f;
    case 250: return 2.5f;
    case 300: return 3.0f;
    case 400: return 4.0f;
    default: return display_scale;
    }
}

int32_t render_label_pixel_size(float size_enum)
{
    // Kept in a sane range so huge sizes cannot overflow the pixel maths.
    int32_t twice = render_float_to_i32(size_enum + size_enum);
    if (twice > 1 << 20) twice = 1 << 20;
    if (twice < -(1 << 20)) twice = -(1 << 20);
    return twice + 22;
}

SDL_FRect render_sprite_source(const render_sprite_record *sp, float ts, int32_t texture_w, int32_t texture_h)
{
    float W = (float)texture_w, H = (float)texture_h;
    SDL_FRect src;
    bool no_tile = sp->tile_x == 0.0f && sp->tile_y == 0.0f && sp->tile_w == -1.0f && sp->tile_h == -1.0f;
    if (no_tile) {
        src.w = sp->source_w >= 0 ? sp->source_w * ts : W;
        src.h = sp->source_h >= 0 ? sp->source_h * ts : H;
        src.x = sp->source_x * ts;
        src.y = H - sp->source_y * ts - src.h;
    } else {
        src.x = sp->tile_x * ts;
        src.y = sp->tile_y * ts;
        src.w = sp->tile_w >= 0 ? sp->tile_w * ts : W;
        src.h = sp->tile_h >= 0 ? sp->tile_h * ts : H;
    }
    return src;
}

// ---------------------------------------------------------------------------
// Primitives

namespace {

// What the pass last learnt about the texture its sprites last used: its
// size and the modulation and blend mode last put on it, so a run of sprites
// sharing a texture skips the SDL calls that would change nothing. Within a
// pass no texture-cache texture is destroyed, so the pointer cannot be
// reused by another texture; a new pass starts with nothing known.
struct texture_memo {
    SDL_Texture *texture;  // nullptr: nothing known
    int w, h;
    bool state_known;      // r, g, b, a and blend are what the texture holds
    uint8_t r, g, b, a;
    SDL_BlendMode blend;
};

// What the primitives of one pass draw with.
struct pass_draw {
    render_context *ctx;
    SDL_Renderer *renderer;
    render_view view;
    bool letterbox;  // a screen pass (also while it is captured)
    bool on_screen;  // the renderer's current target is the screen
    texture_memo memo;
    // The drawable area in destination units: the screen's output size, or
    // the size of the target texture being drawn into.
    float bound_w, bound_h;
};

bool rect_finite(const SDL_FRect &r)
{
    return isfinite(r.x) && isfinite(r.y) && isfinite(r.w) && isfinite(r.h);
}

void set_draw_state(SDL_Renderer *renderer, int32_t r, int32_t g, int32_t b, int32_t a, int32_t blendmode)
{
    SDL_SetRenderDrawColor(renderer, render_clamp_channel(r), render_clamp_channel(g), render_clamp_channel(b),
                           render_clamp_channel(a));
    SDL_SetRenderDrawBlendMode(renderer, render_blend_mode(blendmode));
}

void set_texture_state(SDL_Texture *texture, int32_t r, int32_t g, int32_t b, int32_t a, int32_t blendmode)
{
    SDL_SetTextureColorMod(texture, render_clamp_channel(r), render_clamp_channel(g), render_clamp_channel(b));
    SDL_SetTextureAlphaMod(texture, render_clamp_channel(a));
    SDL_SetTextureBlendMode(texture, render_blend_mode(blendmode));
}

void draw_rect(const pass_draw *pd, const render_rect_record *rec, bool fill)
{
    SDL_FRect r = render_view_rect(&pd->view, rec->x, rec->y, rec->w, rec->h, pd->letterbox);
    // An empty rectangle covers nothing; the software renderer would still
    // fill one pixel for it.
    if (!rect_finite(r) || !(r.w > 0.0f) || !(r.h > 0.0f)) return;
    set_draw_state(pd->renderer, rec->r, rec->g, rec->b, rec->a, rec->blendmode);
    if (fill)
        SDL_RenderFillRectF(pd->renderer, &r);
    else
        SDL_RenderDrawRectF(pd->renderer, &r);
}

void draw_line(const pass_draw *pd, const render_line_record *rec)
{
    SDL_FPoint a = render_view_point(&pd->view, rec->x, rec->y, pd->letterbox);
    SDL_FPoint b = render_view_point(&pd->view, rec->x2, rec->y2, pd->letterbox);
    set_draw_state(pd->renderer, rec->r, rec->g, rec->b, rec->a, rec->blendmode);
    SDL_RenderDrawLine(pd->renderer, render_float_to_i32(a.x), render_float_to_i32(a.y), render_float_to_i32(b.x),
                       render_float_to_i32(b.y));
}

// Puts the sprite's modulation and blend mode on the memo's texture, calling
// SDL only for what differs from what was last put there.
void set_sprite_texture_state(texture_memo *m, const render_sprite_record *sp)
{
    uint8_t r = render_clamp_channel(sp->r), g = render_clamp_channel(sp->g), b = render_clamp_channel(sp->b);
    uint8_t a = render_clamp_channel(sp->a);
    SDL_BlendMode blend = render_blend_mode(sp->blendmode);
    bool known = m->state_known;
    if (!known || r != m->r || g != m->g || b != m->b) SDL_SetTextureColorMod(m->texture, r, g, b);
    if (!known || a != m->a) SDL_SetTextureAlphaMod(m->texture, a);
    if (!known || blend != m->blend) SDL_SetTextureBlendMode(m->texture, blend);
    m->state_known = true;
    m->r = r, m->g = g, m->b = b, m->a = a;
    m->blend = blend;
}

// Whether any part of the drawn sprite may lie outside the drawable area.
// A turned sprite is judged by the circle around its pivot that holds all of
// its corners, which is cheaper than its rotated box and never smaller.
bool sprite_crosses_edge(const pass_draw *pd, const SDL_FRect *dst, SDL_FPoint centre, double sdl_angle)
{
    float bw = pd->bound_w, bh = pd->bound_h;
    // A whole number of turns (360 is the usual unturned sprite) leaves the
    // rectangle where it is.
    if (sdl_angle == 360.0 || fmod(sdl_angle, 360.0) == 0.0)
        return !(dst->x >= 0 && dst->y >= 0 && dst->x + dst->w <= bw && dst->y + dst->h <= bh);
    float dx = fmaxf(centre.x, dst->w - centre.x), dy = fmaxf(centre.y, dst->h - centre.y);
    float radius = sqrtf(dx * dx + dy * dy);
    float cx = dst->x + centre.x, cy = dst->y + centre.y;
    return !(cx - radius >= 0 && cy - radius >= 0 && cx + radius <= bw && cy + radius <= bh);
}

// texture_cache_load, drawing a target's deferred pass first when the path
// names one.
texture_ref load_texture(pass_draw *pd, const char *path)
{
    texture_ref ref = texture_cache_load(pd->ctx, path);
    if (ref.texture || !ref.entry || !ref.entry->deferred_pass) return ref;
    render_pass_draw_deferred(pd->ctx, ref.entry);
    // That pass may have changed the state of textures this one remembers.
    pd->memo = texture_memo{};
    return texture_cache_load(pd->ctx, path);
}

void draw_sprite(pass_draw *pd, const render_sprite_record *sp)
{
    SDL_FRect dst = render_view_rect(&pd->view, sp->x, sp->y, sp->w, sp->h, pd->letterbox);
    if (!rect_finite(dst)) return;
    texture_ref ref = load_texture(pd, sp->path);
    if (!ref.texture) return;
    float ts = render_texture_scale(sp->texture_scale, ref.render_target, pd->view.scale);
    texture_memo *memo = &pd->memo;
    if (memo->texture != ref.texture) {
        int w = 0, h = 0;
        if (SDL_QueryTexture(ref.texture, nullptr, nullptr, &w, &h) != 0) return;
        *memo = texture_memo{};
        memo->texture = ref.texture;
        memo->w = w;
        memo->h = h;
    }
    int W = memo->w, H = memo->h;
    if (W == 0 || H == 0) return;

    SDL_FRect src = render_sprite_source(sp, ts, W, H);
    if (src.x >= (float)W || src.y >= (float)H || src.w == 0 || src.h == 0 || dst.w == 0 || dst.h == 0) return;

    texture_cache_entry *entry = ref.entry;
    if (entry && !entry->warned && (src.y + src.h > (float)H || src.x + src.w > (float)W)) {
        log_warn("Engine",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\n"
                 "This will cause stretching of the sprite.\n"
                 "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\n"
                 "The ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
                 sp->path, sp->path, W, H, (double)src.x, (double)src.y, (double)src.w, (double)src.h);
        entry->warned = 1;
    }

    SDL_Rect isrc = {render_float_to_i32(src.x), render_float_to_i32(src.y), render_float_to_i32(src.w),
                     render_float_to_i32(src.h)};
    set_sprite_texture_state(memo, sp);
    // The game turns counter-clockwise, SDL clockwise; the anchor is measured
    // from the bottom edge.
    float angle = isfinite(sp->angle) ? sp->angle : 0.0f;
    float ax = isfinite(sp->angle_anchor_x) ? sp->angle_anchor_x : 0.5f;
    float ay = isfinite(sp->angle_anchor_y) ? sp->angle_anchor_y : 0.5f;
    SDL_FPoint centre = {ax * dst.w, (1.0f - ay) * dst.h};
    int flip = (sp->flip_horizontally ? SDL_FLIP_HORIZONTAL : 0) | (sp->flip_vertically ? SDL_FLIP_VERTICAL : 0);
    double sdl_angle = 360.0 - (double)angle;
    // Software OpenGL (Mesa) takes a slow clipping path for a whole batch once
    // any of its vertices lies outside the output, so a sprite crossing the
    // edge is drawn in a batch of its own.
    bool crosses = sprite_crosses_edge(pd, &dst, centre, sdl_angle);
    if (crosses) SDL_RenderFlush(pd->renderer);
    SDL_RenderCopyExF(pd->renderer, ref.texture, &isrc, &dst, sdl_angle, &centre, (SDL_RendererFlip)flip);
    if (crosses) SDL_RenderFlush(pd->renderer);
}

// A triangle whose three texture coordinates are one point is filled with
// one texel's colour. On an edge (v = 1 is the bottom edge) some renderers
// sample outside the texture and draw nothing, so that texel's centre is
// sampled instead.
void texel_centre_when_one_point(SDL_Vertex *verts, int W, int H)
{
    SDL_FPoint t = verts[0].tex_coord;
    for (int i = 1; i < 3; i++)
        if (verts[i].tex_coord.x != t.x || verts[i].tex_coord.y != t.y) return;
    float column = SDL_clamp(floorf(t.x * (float)W), 0.0f, (float)(W - 1));
    float row = SDL_clamp(floorf(t.y * (float)H), 0.0f, (float)(H - 1));
    for (int i = 0; i < 3; i++) verts[i].tex_coord = {(column + 0.5f) / (float)W, (row + 0.5f) / (float)H};
}

void draw_triangle(pass_draw *pd, const render_triangle_record *t)
{
    const float xs[3] = {t->x, t->x2, t->x3}, ys[3] = {t->y, t->y2, t->y3};
    const float us[3] = {t->source_x, t->source_x2, t->source_x3}, vs[3] = {t->source_y, t->source_y2, t->source_y3};
    SDL_Color colour = {render_clamp_channel(t->r), render_clamp_channel(t->g), render_clamp_channel(t->b),
                        render_clamp_channel(t->a)};

    // A triangle without a path is a plain coloured one: drawn with no
    // texture, not with a corner of the fallback texture.
    SDL_Texture *texture = nullptr;
    float ts = 1.0f;
    int W = 1, H = 1;
    if (t->path) {
        texture_ref ref = load_texture(pd, t->path);
        if (!ref.texture) return;
        texture = ref.texture;
        ts = render_texture_scale(t->texture_scale, ref.render_target, pd->view.scale);
        if (SDL_QueryTexture(texture, nullptr, nullptr, &W, &H) != 0 || W == 0 || H == 0) return;
    }

    SDL_Vertex verts[3];
    for (int i = 0; i < 3; i++) {
        verts[i].position = render_view_point(&pd->view, xs[i], ys[i], pd->letterbox);
        verts[i].color = colour;
        verts[i].tex_coord = texture ? SDL_FPoint{us[i] * ts / (float)W, 1.0f - vs[i] * ts / (float)H}
                                     : SDL_FPoint{0.0f, 0.0f};
        if (!isfinite(verts[i].position.x) || !isfinite(verts[i].position.y) || !isfinite(verts[i].tex_coord.x) ||
            !isfinite(verts[i].tex_coord.y))
            return;
    }
    if (texture) texel_centre_when_one_point(verts, W, H);
    SDL_BlendMode blend = render_blend_mode(t->blendmode);
    SDL_SetRenderDrawBlendMode(pd->renderer, blend);
    if (texture) {
        // Textured geometry takes its blending from the texture, and a sprite
        // may have left a colour or alpha modulation on it: the vertex colour
        // alone must decide.
        SDL_SetTextureBlendMode(texture, blend);
        SDL_SetTextureColorMod(texture, 255, 255, 255);
        SDL_SetTextureAlphaMod(texture, 255);
        if (texture == pd->memo.texture) pd->memo.state_known = false;
    }
    SDL_RenderGeometry(pd->renderer, texture, verts, 3, nullptr, 0);
}

void draw_label(const pass_draw *pd, const render_label_record *lb)
{
    if (!lb->text || !lb->text[0]) return;
    font *f = font_cache_get(pd->ctx, lb->font);
    if (!f) return;
    SDL_Renderer *renderer = pd->renderer;
    float s = pd->view.scale;
    int32_t px = render_label_pixel_size(lb->size_enum);
    if (px <= 0) return;
    float fscale = font_scale(f, px);

    SDL_FPoint anchor = render_view_point(&pd->view, lb->x, lb->y, pd->letterbox);
    if (!isfinite(anchor.x) || !isfinite(anchor.y)) return;
    float ax = anchor.x, ay = anchor.y;

    if (lb->alignment != 0) {
        float width = 0;
        const char *cursor = lb->text;
        uint32_t c = utf8_next_codepoint(&cursor);
        while (c != 0) {
            uint32_t d = utf8_next_codepoint(&cursor);
            if (const glyph_info *info = glyph_cache_get(f, c, px)) {
                width += info->advance;
                if (d != 0) width += font_kerning(f, c, d, fscale);
            }
            c = d;
        }
        if (lb->alignment == 2)
            ax -= width * s;
        else if (lb->alignment == 1)
            ax -= width * 0.5f * s;
    }

    // Glyphs are rasterised at the size they appear in output pixels, so the
    // label is drawn without SDL's logical scaling, clipped to the viewport.
    float sx = 1.0f, sy = 1.0f;
    SDL_RenderGetScale(renderer, &sx, &sy);
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    int32_t dpx = render_float_to_i32((float)render_float_to_i32((float)px * sy) * s);
    float pen_x = ax * sx + (float)vp.x * sx;
    SDL_Rect clip = {render_float_to_i32((float)vp.x * sx), render_float_to_i32((float)vp.y * sy),
                     render_float_to_i32((float)vp.w * sx), render_float_to_i32((float)vp.h * sy)};
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetClipRect(renderer, &clip);

    float line_height = 0;
    font_measure_text(f, "W", dpx, nullptr, &line_height);
    int32_t lh = render_float_to_i32(line_height);
    float v = lb->vertical_alignment == 0 ? (float)-lh : lb->vertical_alignment == 1 ? (float)-(lh / 2) : 0.0f;
    float baseline =
        (float)vp.y * sy + (ay + (float)render_float_to_i32(font_ascent_scaled(f, fscale)) * s) * sy + v;

    const char *cursor = lb->text;
    uint32_t c = utf8_next_codepoint(&cursor);
    while (c != 0) {
        uint32_t d = utf8_next_codepoint(&cursor);
        const glyph_info *info = dpx > 0 ? glyph_cache_get(f, c, dpx) : nullptr;
        if (info) {
            if (info->texture) {
                SDL_Rect src = {info->x, info->y, info->w, info->h};
                SDL_FRect dst = {pen_x + info->x0, baseline + info->y0, (float)info->w, (float)info->h};
                set_texture_state(info->texture, lb->r, lb->g, lb->b, lb->a, lb->blendmode);
                SDL_RenderCopyF(renderer, info->texture, &src, &dst);
            }
            pen_x += info->advance;
            if (d != 0) pen_x += font_kerning(f, c, d, fscale);
        }
        c = d;
    }

    if (pd->on_screen) {
        SDL_RenderSetClipRect(renderer, nullptr);
        SDL_RenderSetLogicalSize(renderer, SDL_AtomicGet(&pd->ctx->output_width),
                                 SDL_AtomicGet(&pd->ctx->output_height));
    }
}

void draw_letterbox(const pass_draw *pd, const render_pass_header *hdr)
{
    render_context *ctx = pd->ctx;
    float lx = (float)SDL_AtomicGet(&ctx->letterbox_x), ly = (float)SDL_AtomicGet(&ctx->letterbox_y);
    float ow = (float)SDL_AtomicGet(&ctx->output_width), oh = (float)SDL_AtomicGet(&ctx->output_height);
    const SDL_FRect bars[4] = {{0, 0, lx, oh}, {0, 0, ow, ly}, {ow - lx, 0, lx, oh}, {0, oh - ly, ow, ly}};
    for (const SDL_FRect &bar : bars) {
        // The software renderer fills an empty rectangle as one pixel,
        // which would paint over the screen's first row and column.
        if (!(bar.w > 0.0f) || !(bar.h > 0.0f)) continue;
        SDL_SetRenderDrawColor(pd->renderer, render_clamp_channel(hdr->r), render_clamp_channel(hdr->g),
                               render_clamp_channel(hdr->b), 255);
        SDL_SetRenderDrawBlendMode(pd->renderer, SDL_BLENDMODE_NONE);
        SDL_RenderFillRectF(pd->renderer, &bar);
    }
}

// Reads the pass's records up to RENDER_CMD_END_PASS, drawing them when
// drawn. False when the buffer ended first (its error flag is then set).
bool run_pass_records(pass_draw *pd, threadstream *buf, bool drawn)
{
    for (;;) {
        uint32_t op = threadstream_read_int(buf);
        if (buf->error) return false;
        switch (op) {
        case RENDER_CMD_END_PASS:
            return true;
        case RENDER_CMD_SOLID:
        case RENDER_CMD_BORDER: {
            render_rect_record rec;
            if (!render_cmd_read_rect(buf, &rec)) return false;
            if (drawn) draw_rect(pd, &rec, op == RENDER_CMD_SOLID);
            break;
        }
        case RENDER_CMD_SPRITE: {
            render_sprite_record rec;
            if (!render_cmd_read_sprite(buf, &rec)) return false;
            if (drawn) draw_sprite(pd, &rec);
            break;
        }
        case RENDER_CMD_LABEL: {
            render_label_record rec;
            if (!render_cmd_read_label(buf, &rec)) return false;
            if (drawn) draw_label(pd, &rec);
            break;
        }
        case RENDER_CMD_LINE: {
            render_line_record rec;
            if (!render_cmd_read_line(buf, &rec)) return false;
            if (drawn) draw_line(pd, &rec);
            break;
        }
        case RENDER_CMD_TRIANGLE: {
            render_triangle_record rec;
            if (!render_cmd_read_triangle(buf, &rec)) return false;
            if (drawn) draw_triangle(pd, &rec);
            break;
        }
        default:
            // Not an in-pass opcode: only its own word is consumed.
            break;
        }
    }
}

// The capture texture matches the screen's output, so the screenshot
// rectangle (in output pixels, letterbox included) addresses it directly; it
// is made again when the output size changed.
SDL_Texture *capture_texture_ensure(render_context *ctx)
{
    int w = SDL_AtomicGet(&ctx->output_width), h = SDL_AtomicGet(&ctx->output_height);
    if (ctx->capture_texture) {
        int cw = 0, ch = 0;
        if (SDL_QueryTexture(ctx->capture_texture, nullptr, nullptr, &cw, &ch) == 0 && cw == w && ch == h)
            return ctx->capture_texture;
        SDL_DestroyTexture(ctx->capture_texture);
        ctx->capture_texture = nullptr;
    }
    if (w <= 0 || h <= 0) return nullptr;
    ctx->capture_texture = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    return ctx->capture_texture;
}

// The render target texture of a named pass, made or re-made at the pass's
// size in output pixels; nullptr when it cannot be had.
SDL_Texture *named_target(render_context *ctx, const render_pass_header *hdr, float s)
{
    texture_cache_entry *entry = texture_cache_get(ctx, hdr->target);
    if (!entry) return nullptr;
    int tw = render_float_to_i32((float)hdr->render_width * s);
    int th = render_float_to_i32((float)hdr->render_height * s);
    if (entry->texture) {
        int access = 0, w = 0, h = 0;
        if (SDL_QueryTexture(entry->texture, nullptr, &access, &w, &h) != 0) return nullptr;
        if (access != SDL_TEXTUREACCESS_TARGET || w != tw || h != th) texture_cache_entry_replace(entry, nullptr);
    }
    if (!entry->texture) {
        if (tw <= 0 || th <= 0) return nullptr;
        SDL_Texture *texture =
            SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, tw, th);
        if (!texture) return nullptr;
        entry->render_target = 1;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        texture_cache_entry_replace(entry, texture);
    }
    return entry->texture;
}

void clear_target(SDL_Renderer *renderer, const render_pass_header *hdr)
{
    SDL_SetRenderDrawColor(renderer, (uint8_t)hdr->r, (uint8_t)hdr->g, (uint8_t)hdr->b, (uint8_t)hdr->a);
    SDL_RenderClear(renderer);
}

// The pass starting at pass_start (its header read into hdr) into a target
// that has no texture yet: its header and records are kept on the target's
// entry instead of drawn, and the texture is made when something first draws
// from the target. A game that never draws from a target (often the
// runtime's 1280 x 1280 pixel target) never pays for its texture. 1 when
// kept (the records are read), 0 when the pass is to be drawn now (nothing
// is read), -1 for a damaged buffer.
int defer_target_pass(render_context *ctx, threadstream *buf, const render_pass_header *hdr, uint64_t pass_start)
{
    texture_cache_entry *entry = texture_cache_get(ctx, hdr->target);
    if (!entry || entry->texture) return 0;
    // A pass that does not clear draws over the kept one: that one first.
    if (entry->deferred_pass && !hdr->clear_before_render) return 0;
    uint64_t records_start = buf->read_pos;
    if (!run_pass_records(nullptr, buf, false)) return -1;
    threadstream *copy = threadstream_get();
    uint64_t n = buf->read_pos - pass_start;
    if (!copy || !threadstream_reserve(copy, n)) {
        threadstream_release(copy);
        buf->read_pos = records_start;
        return 0;
    }
    memcpy(copy->data, buf->data + pass_start, (size_t)n);
    copy->length = n;
    float s = render_context_scale(ctx);
    texture_cache_entry_defer(entry, copy, render_float_to_i32((float)hdr->render_width * s),
                              render_float_to_i32((float)hdr->render_height * s));
    return 1;
}


}  // namespace

void render_pass_draw_deferred(render_context *ctx, texture_cache_entry *entry)
{
    if (!ctx || !entry || !entry->deferred_pass) return;
    threadstream *pass = entry->deferred_pass;
    entry->deferred_pass = nullptr;
    pass->read_pos = 0;
    render_pass_header hdr;
    SDL_Renderer *renderer = ctx->renderer;
    SDL_Texture *previous = SDL_GetRenderTarget(renderer);
    SDL_Texture *target = render_cmd_read_pass_header(pass, &hdr) && hdr.target
                              ? named_target(ctx, &hdr, render_context_scale(ctx))
                              : nullptr;
    if (target && SDL_SetRenderTarget(renderer, target) == 0) {
        const int32_t origin_y = SDL_AtomicGet(&ctx->origin_y);
        if (ctx->y_direction < 0) SDL_AtomicSet(&ctx->origin_y, hdr.render_height);
        if (hdr.clear_before_render) clear_target(renderer, &hdr);
        pass_draw pd = {ctx, renderer, render_view_of(ctx), false, false, {}, 0, 0};
        pd.view.origin_x = 0;
        int bw = 0, bh = 0;
        SDL_QueryTexture(target, nullptr, nullptr, &bw, &bh);
        pd.bound_w = (float)bw;
        pd.bound_h = (float)bh;
        run_pass_records(&pd, pass, true);
        SDL_SetRenderTarget(renderer, previous);
        SDL_AtomicSet(&ctx->origin_y, origin_y);
    }
    threadstream_release(pass);
}

bool render_passes_repeatable(threadstream *buf)
{
    int32_t pass_count = (int32_t)threadstream_read_int(buf);
    int32_t take_screenshot = (int32_t)threadstream_read_int(buf);
    if (buf->error || take_screenshot) return false;
    for (int32_t i = 0; i < pass_count; i++) {
        render_pass_header hdr;
        if (!render_cmd_read_pass_header(buf, &hdr)) return false;
        // A target kept from frame to frame would gain the same drawing again.
        if (hdr.target && !hdr.clear_before_render) return false;
        if (!run_pass_records(nullptr, buf, false)) return false;
    }
    return !buf->error;
}

void render_passes_run(render_context *ctx, threadstream *buf, int skip)
{
    int32_t pass_count = (int32_t)threadstream_read_int(buf);
    int32_t take_screenshot = (int32_t)threadstream_read_int(buf);
    if (buf->error || pass_count < 1) return;

    SDL_Renderer *renderer = ctx->renderer;
    SDL_Texture *current = SDL_GetRenderTarget(renderer);  // the screen, as the frame left it
    // Render targets have their own origin at their bottom-left corner; the
    // screen (and its capture) keeps the grid's, which is put back afterwards.
    const int32_t grid_origin_y = SDL_AtomicGet(&ctx->origin_y);
    for (int32_t i = 0; i < pass_count; i++) {
        uint64_t pass_start = buf->read_pos;
        bool shot = i == pass_count - 1 && take_screenshot;
        for (;;) {
            render_pass_header hdr;
            if (!render_cmd_read_pass_header(buf, &hdr)) goto done;

            SDL_Texture *target = nullptr;
            bool has_target = true, is_screen = false;
            if (shot) {
                target = capture_texture_ensure(ctx);
                if (!target) {
                    // No capture texture: the last pass is drawn once, as usual.
                    buf->read_pos = pass_start;
                    take_screenshot = 0;
                    shot = false;
                    continue;
                }
            } else if (!hdr.target) {
                is_screen = true;
            } else {
                bool drawn_now = !(skip == RENDER_SKIP_FRAME && hdr.render_transient);
                int kept = drawn_now ? defer_target_pass(ctx, buf, &hdr, pass_start) : 0;
                if (kept < 0) goto done;
                if (kept > 0) break;
                texture_cache_entry *entry = texture_cache_get(ctx, hdr.target);
                if (entry && entry->deferred_pass) render_pass_draw_deferred(ctx, entry);
                target = named_target(ctx, &hdr, render_context_scale(ctx));
                has_target = target != nullptr;
            }
            bool drawn = has_target && !(skip && ((is_screen && !take_screenshot) ||
                                                  (skip == RENDER_SKIP_FRAME && hdr.render_transient)));

            // A pass without a target counts as the screen.
            if (target != current) {
                if (SDL_SetRenderTarget(renderer, target) != 0) {
                    drawn = false;
                    target = SDL_GetRenderTarget(renderer);
                }
                current = target;
                if (ctx->y_direction < 0)
                    SDL_AtomicSet(&ctx->origin_y, hdr.target ? hdr.render_height : grid_origin_y);
            }

            if (drawn) {
                if (is_screen) {
                    ctx->screen_uncleared = 0;
                    ctx->clear_red = (uint8_t)hdr.r;
                    ctx->clear_green = (uint8_t)hdr.g;
                    ctx->clear_blue = (uint8_t)hdr.b;
                    clear_target(renderer, &hdr);
                } else if (hdr.clear_before_render || shot) {
                    // The capture stands for the screen, which is always
                    // cleared: a screenshot shows what the screen shows.
                    clear_target(renderer, &hdr);
                }
            }

            pass_draw pd = {ctx, renderer, render_view_of(ctx), hdr.target == nullptr, current == nullptr, {}, 0, 0};
            // The grid's x origin (640 under origin_center!) is the screen's;
            // a render target's x is measured from its own left edge.
            if (hdr.target && !shot) pd.view.origin_x = 0;
            {
                int bw = SDL_AtomicGet(&ctx->output_width), bh = SDL_AtomicGet(&ctx->output_height);
                if (current) SDL_QueryTexture(current, nullptr, nullptr, &bw, &bh);
                pd.bound_w = (float)bw;
                pd.bound_h = (float)bh;
            }
            if (!run_pass_records(&pd, buf, drawn)) goto done;
            if (drawn && pd.letterbox && !game_metadata.allscreen) draw_letterbox(&pd, &hdr);

            if (!shot) break;
            // Captured; now the same pass once more into its own target.
            buf->read_pos = pass_start;
            take_screenshot = 0;
            shot = false;
        }
    }

done:
    // Also after a damaged pass, so the frame goes on with the screen.
    if (current) SDL_SetRenderTarget(renderer, nullptr);
    SDL_AtomicSet(&ctx->origin_y, grid_origin_y);
}
