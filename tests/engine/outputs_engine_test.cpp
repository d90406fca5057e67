// args.outputs to the screen: fixture games draw every kind of primitive at
// known places and take screenshots; the tests read the pictures back.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace {

// Channels are plain ints, so at() can return -1 for a point off the picture; -1 never equals a
// channel from 0 to 255, so such a point matches no colour in same().
struct rgba {
    int r, g, b, a;
};

// A screenshot of the 1280 x 720 game, read with the game's own coordinates:
// origin at the bottom left, so game y is picture row 719 - y.
class picture {
public:
    // Decodes the PNG into 8-bit RGBA with rows stored top first; on a decode error it returns
    // false and leaves the earlier pixels, width and height untouched.
    bool load(const std::string &path)
    {
        // lodepng allocates this buffer; it is copied into pixels and then released with free().
        unsigned char *data = nullptr;
        unsigned w = 0, h = 0;
        if (lodepng_decode32_file(&data, &w, &h, path.c_str()) != 0) return false;
        // The cast to size_t comes before the multiplication, so the byte count is computed
        // without int overflow; for 1280 x 720 it is 1280 * 720 * 4 = 3,686,400 bytes.
        pixels.assign(data, data + (size_t)w * h * 4);
        free(data);
        width = (int)w;
        height = (int)h;
        return true;
    }

    // Returns the pixel at game coordinates (x, y), with y counted up from the bottom.
    rgba at(int x, int y) const
    {
        // Out of range reads give {-1, -1, -1, -1} rather than touching memory outside pixels, so
        // any() can be handed boxes that reach past the edge.
        if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1, -1};
        // Flips y into a row index: with height 720, game y 0 is row 719 and y 719 is row 0; (50,
        // 50) starts at byte ((669 * 1280) + 50) * 4.
        size_t i = ((size_t)(height - 1 - y) * width + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    // Whether some pixel of the box [x0, x1] x [y0, y1] has the colour.
    bool any(int x0, int y0, int x1, int y1, rgba c) const
    {
        // Both bounds are inclusive; a box with y0 > y1 or x0 > x1 checks nothing and returns
        // false.
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                if (same(at(x, y), c)) return true;
        return false;
    }

    // Compares r, g and b only, so alpha never affects a colour check; tests that care about alpha
    // read .a themselves.
    static bool same(rgba p, rgba c) { return p.r == c.r && p.g == c.g && p.b == c.b; }

    // Both stay 0 until a load succeeds, and with them every at() is out of range.
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

::testing::AssertionResult colour_is(const picture &pic, int x, int y, rgba want)
{
    // Reports the colour actually found as well as the wanted one, so a failing spot shows what
    // was drawn there.
    rgba p = pic.at(x, y);
    if (picture::same(p, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << p.r << "," << p.g << ","
                                         << p.b << " want " << want.r << "," << want.g << "," << want.b;
}

// The fixture's clear colour, and also the colour key of keyed.png, which the subfolder test
// checks at tolerance 0.
const rgba BACKGROUND = {10, 20, 30, 255};
const rgba RED = {255, 0, 0, 255};
const rgba GREEN = {0, 255, 0, 255};
const rgba BLUE = {0, 0, 255, 255};
const rgba WHITE = {255, 255, 255, 255};
const rgba YELLOW = {255, 255, 0, 255};
const rgba MAGENTA = {255, 0, 255, 255};
const rgba ORANGE = {255, 128, 0, 255};
const rgba BLACK = {0, 0, 0, 255};

// One point to check: what names it in the failure message, and colour is compared with same(), so
// alpha is not checked.
struct spot {
    const char *what;
    int x, y;
    rgba colour;
};

// Runs the out_draw fixture game once for the whole suite; every test reads the same screenshots
// and output.
class OutputsDrawing : public ::testing::Test {
protected:
    // Runs once before the first test. The load results are stored rather than asserted here, so
    // each test's SetUp fails on its own and can print the game's output.
    static void SetUpTestSuite()
    {
        dir = new std::string(harness_make_dir("out_draw"));
        result = new harness_result(harness_run(*dir));
        shot = new picture();
        keyed = new picture();
        shot_loaded = shot->load(*dir + "/mygame/shot.png");
        keyed_loaded = keyed->load(*dir + "/mygame/keyed.png");
    }

    // The folder is removed before dir itself is deleted, since the removal still reads *dir.
    static void TearDownTestSuite()
    {
        harness_remove_dir(*dir);
        delete dir;
        delete result;
        delete shot;
        delete keyed;
    }

    // Repeated before each test: a crashed game, a missing shot.png or a picture of the wrong size
    // stops that test before it reads pixels.
    void SetUp() override
    {
        ASSERT_TRUE(harness_exited_cleanly(*result));
        ASSERT_TRUE(shot_loaded) << result->out << result->err;
        ASSERT_EQ(shot->width, 1280);
        ASSERT_EQ(shot->height, 720);
    }

    // Uses EXPECT rather than ASSERT, so every wrong spot in the table is reported, not just the
    // first.
    void expect_spots(const std::vector<spot> &spots)
    {
        for (const spot &s : spots)
            EXPECT_TRUE(colour_is(*shot, s.x, s.y, s.colour)) << s.what;
    }

    // Shared by all tests of the suite; they hold nothing until SetUpTestSuite runs.
    static std::string *dir;
    static harness_result *result;
    static picture *shot, *keyed;
    static bool shot_loaded, keyed_loaded;
};

// Null until SetUpTestSuite allocates them.
std::string *OutputsDrawing::dir = nullptr;
harness_result *OutputsDrawing::result = nullptr;
picture *OutputsDrawing::shot = nullptr;
picture *OutputsDrawing::keyed = nullptr;
bool OutputsDrawing::shot_loaded = false;
bool OutputsDrawing::keyed_loaded = false;

} // namespace

TEST_F(OutputsDrawing, EachKindOfPrimitiveLandsWhereTheGamePutIt)
{
    expect_spots({
        {"solid Hash", 50, 50, RED},
        {"solid Array", 150, 50, GREEN},
        {"inside a border", 250, 50, BACKGROUND},
        {"sprite image, top left", 325, 75, RED},
        {"sprite image, top right", 375, 75, GREEN},
        {"sprite image, bottom left", 325, 25, BLUE},
        {"sprite image, bottom right", 375, 25, WHITE},
        {"sprite without path, tinted", 450, 50, MAGENTA},
        {"textured triangle", 615, 15, WHITE},
        {"outside the triangle", 690, 90, BACKGROUND},
        {"render target, drawn half", 725, 50, ORANGE},
        {"render target, transparent half", 775, 50, BACKGROUND},
        {"Array sprite, top left", 825, 75, RED},
        {"Array sprite, bottom right", 875, 25, WHITE},
        {"empty sky", 640, 650, BACKGROUND},
    });
    // Small boxes rather than single points allow a pixel of rasterisation offset on edges and
    // lines.
    EXPECT_TRUE(shot->any(199, 40, 201, 60, BLUE)) << "the border's left edge";
    // The yellow line may fall anywhere from y 148 to 152, but none of it may reach the box from
    // 140 to 146 below it.
    EXPECT_TRUE(shot->any(140, 148, 160, 152, YELLOW)) << "the line at y 150";
    EXPECT_FALSE(shot->any(140, 140, 160, 146, YELLOW)) << "the line is thin";
    // The label's black text must appear in the box above y 60, and nothing black may show from y
    // 0 to 50 under it.
    EXPECT_TRUE(shot->any(900, 60, 1030, 100, BLACK)) << "the label's text";
    EXPECT_FALSE(shot->any(900, 0, 1030, 50, BLACK)) << "below the label";
}

TEST_F(OutputsDrawing, EntitiesObjectsAndBadValues)
{
    expect_spots({
        {"OpenEntity sprite", 50, 250, RED},
        {"StrictEntity sprite", 150, 250, GREEN},
        {"AttrSprite object", 250, 250, BLUE},
        {"draw_override object", 350, 250, YELLOW},
        {"alpha 0.5 is not drawn", 450, 250, BACKGROUND},
        {"NaN angle and a String red fall back", 505, 205, RED},
        {"NaN angle and a String red fall back", 595, 295, RED},
        {"marked Hash in primitives", 850, 250, BLUE},
        {"sprite Hash in primitives", 925, 275, RED},
        {"sprite Hash in primitives", 975, 225, WHITE},
    });
    // The Array line is looked for in a band five pixels wide around y 250.
    EXPECT_TRUE(shot->any(745, 248, 755, 252, MAGENTA)) << "Array line";
    // The solids that could not be drawn were reported.
    std::string all = result->out + result->err;
    EXPECT_NE(all.find("Failed to convert #<Object:"), std::string::npos) << all;
    EXPECT_NE(all.find("Failed to convert false for rendering (solid)."), std::string::npos) << all;
}

TEST_F(OutputsDrawing, StaticCollectionsStayPerTickOnesAreCleared)
{
    // The static solid from tick 1 must still show, the per-tick one must be gone, and the debug
    // collection is drawn because this is a development build.
    expect_spots({
        {"static solid from tick 1", 50, 450, RED},
        {"per-tick solid from tick 1", 150, 450, BACKGROUND},
        {"debug collection in a development build", 250, 450, BLUE},
        {"pixel array, first pixel", 325, 450, RED},
        {"pixel array, second pixel", 375, 450, GREEN},
    });
}

TEST_F(OutputsDrawing, MisplacedRecordsAreDroppedAndTheFrameSurvives)
{
    // The solid sent outside any pass must leave the background untouched, while the primitives
    // around the misplaced records still show.
    expect_spots({
        {"a solid sent outside any pass", 50, 650, BACKGROUND},
        {"a solid after commands sent inside a pass", 1050, 450, GREEN},
        {"a primitive drawn later in that pass", 850, 250, BLUE},
    });
}

TEST_F(OutputsDrawing, ScreenshotsKeepThePictureUnlessAColourKeyIsGiven)
{
    ASSERT_TRUE(keyed_loaded) << result->out << result->err;
    // Without r, g, b or a nothing is keyed, not even black-ish pixels.
    EXPECT_EQ(shot->at(640, 650).a, 255);
    EXPECT_EQ(shot->at(50, 50).a, 255);
    // Keyed on the background colour, only the background turns transparent.
    EXPECT_EQ(keyed->at(640, 650).a, 0);
    // The transparent half of the render target shows the background colour, so the key clears it
    // too.
    EXPECT_EQ(keyed->at(775, 50).a, 0);
    // The red solid keeps both its alpha and its colour in the keyed picture.
    EXPECT_EQ(keyed->at(50, 50).a, 255);
    EXPECT_TRUE(colour_is(*keyed, 50, 50, RED));
}

TEST_F(OutputsDrawing, ScreenshotsGoIntoSubfoldersAndKeyExactlyTheKeyedPixels)
{
    // A path with folders that do not exist yet: they are made below the
    // game folder, and the picture is the same as the plain screenshot.
    picture nested;
    // The folders shots/tick4 are expected to exist only because the game made them when it saved
    // the screenshot.
    ASSERT_TRUE(nested.load(*dir + "/mygame/shots/tick4/shot.png")) << result->out << result->err;
    ASSERT_EQ(nested.width, 1280);
    ASSERT_EQ(nested.height, 720);
    // Compares every byte, alpha included, so the nested file must match the plain screenshot
    // exactly.
    EXPECT_TRUE(nested.pixels == shot->pixels);

    // Keyed on (10, 20, 30) with tolerance 0: every pixel of exactly that
    // colour is transparent, every other one keeps the picture's alpha.
    ASSERT_TRUE(keyed_loaded);
    ASSERT_EQ(keyed->width, 1280);
    ASSERT_EQ(keyed->height, 720);
    // keyed_count counts background pixels in the plain shot; wrong counts pixels where the keyed
    // picture breaks the rule.
    int keyed_count = 0, wrong = 0;
    for (int y = 0; y < 720; y++)
        for (int x = 0; x < 1280; x++) {
            rgba p = shot->at(x, y), k = keyed->at(x, y);
            bool background = picture::same(p, BACKGROUND);
            keyed_count += background;
            // A pixel is wrong if its r, g or b changed, or if its alpha is not 0 where the shot
            // shows background and not the shot's own alpha everywhere else; keyed pixels keep
            // their colour and lose only alpha.
            if (!picture::same(p, k) || k.a != (background ? 0 : p.a)) wrong++;
        }
    // Of 921,600 pixels, over 100,000 must be keyed, so an empty key cannot pass the loop above
    // with nothing to check.
    EXPECT_GT(keyed_count, 100000);
    EXPECT_EQ(wrong, 0);
}

namespace {

// results.txt of the out_ruby fixture: one "name=value" line per check.
class OutputsInRuby : public ::testing::Test {
protected:
    // Runs the out_ruby fixture once, turns results.txt into a map from name to value with
    // harness_values, and keeps the exception report for the dispatch test.
    static void SetUpTestSuite()
    {
        dir = new std::string(harness_make_dir("out_ruby"));
        result = new harness_result(harness_run(*dir));
        values = new std::map<std::string, std::string>(harness_values(harness_read_file(*dir + "/results.txt")));
        exception_report = new std::string(harness_read_file(*dir + "/logs/exceptions/current.txt"));
    }

    static void TearDownTestSuite()
    {
        harness_remove_dir(*dir);
        delete dir;
        delete result;
        delete values;
        delete exception_report;
    }

    // A game that did not exit cleanly fails each test before its values are read.
    void SetUp() override { ASSERT_TRUE(harness_exited_cleanly(*result)); }

    // A result name and the exact text the fixture must have written for it.
    struct expectation {
        const char *name;
        const char *value;
    };

    // A missing name is reported together with the game's output and the loop goes on, so one
    // absent line does not hide the rest of the table.
    void expect_values(const std::vector<expectation> &table)
    {
        for (const expectation &e : table) {
            auto it = values->find(e.name);
            if (it == values->end()) {
                ADD_FAILURE() << "no result for " << e.name << "\n" << result->out;
                continue;
            }
            EXPECT_EQ(it->second, e.value) << e.name;
        }
    }

    static std::string *dir;
    static harness_result *result;
    static std::map<std::string, std::string> *values;
    static std::string *exception_report;
};

std::string *OutputsInRuby::dir = nullptr;
harness_result *OutputsInRuby::result = nullptr;
std::map<std::string, std::string> *OutputsInRuby::values = nullptr;
std::string *OutputsInRuby::exception_report = nullptr;

} // namespace

TEST_F(OutputsInRuby, CollectionsFlattenWhatTheGameAdds)
{
    expect_values({
        {"value types add nothing", "0"},
        {"nested Hashes are flattened in order", "[1, 2, 3, 4]"},
        {"array primitive kept whole", "[1, true, :solid, 1]"},
        {"two array primitives", "[[:solid, 0], [:solid, 20]]"},
        {"an Enumerable adds its items", "[7, 8]"},
        {"a pending object is still pushed", "true"},
        {"an Array that contains itself",
         "ArgumentError \"* ERROR:\\nWhat was added to an outputs collection is nested more than 512 levels deep. "
         "Does an Array contain itself?\\n\\n\""},
        {"a very deeply nested Array",
         "ArgumentError \"* ERROR:\\nWhat was added to an outputs collection is nested more than 512 levels deep. "
         "Does an Array contain itself?\\n\\n\""},
        {"Symbol index looks up ids", "nil"},
        {"marked Array in primitives", "1"},
    });
}

TEST_F(OutputsInRuby, DeprecatedUsesExplainTheNewWay)
{
    expect_values({
        {"+ on lines",
         "RuntimeError \"* ERROR:\\nThe + has been deprecated on the output collection\\nnamed args.outputs.lines.\\n\\n\""},
        {"+ on static_debug",
         "RuntimeError \"* ERROR:\\nThe + has been deprecated on the output collection\\nnamed "
         "args.outputs.static_debug.\\n\\n\""},
        {"assigning solids",
         "RuntimeError \"* ERROR:\\nThe solids property on outputs no longer supports\\nreassignment. Please use the "
         "<< operator instead. Or if you need to\\nclear it use the .clear method instead.\\n\\n\""},
        {"static_background_color",
         "RuntimeError \"* ERROR:\\nThe property outputs.static_background_color has been renamed.\\nUse "
         "outputs.background_color instead.\\n\\n\""},
        {"marking in primitives, auto-guess",
         "RuntimeError \"* ERROR:\\nCannot add [0, 0, 10, 10] to outputs.(primitives|debug|reserved).\\n\\n"
         "Auto-guessing the primitive has been deprecated. You need to mark [0, 0, 10, 10] explicitly as a "
         "primitive. To do so, do one of the following:\\n\\n[0, 0, 10, 10].solid\\n[0, 0, 10, 10].label\\n"
         "[0, 0, 10, 10].sprite\\n[0, 0, 10, 10].line\\n[0, 0, 10, 10].border\\n\\n\""},
        {"marking in primitives, symbol",
         "RuntimeError \"* ERROR:\\nCannot add [:solid, 0, 0, 10, 10] to outputs.(primitives|debug|reserved).\\n\\n"
         "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\\n\\n"
         "[0, 0, 10, 10].solid\\n[0, 0, 10, 10].label\\n[0, 0, 10, 10].sprite\\n[0, 0, 10, 10].line\\n"
         "[0, 0, 10, 10].border\\n\\n\""},
        {"w_half", "RuntimeError \"rect.w_half has been deprecated. Use rect.w.half instead.\""},
    });
    // operator[] inserts an empty string for a missing name, so a missing result fails the prefix
    // check below rather than throwing.
    std::string generic = (*values)["generic resolved? of an unmarked object"];
    // rfind with position 0 only matches at the start, so this is a prefix test; the object's
    // address that follows varies and is left out.
    EXPECT_EQ(generic.rfind("RuntimeError \"* ERROR:\\n#<Object:", 0), 0u) << generic;
    EXPECT_NE(generic.find("\\n\\nI don't know how to use the above Object with SDL's FFI. Please\\nadd a method on "
                           "the object called ~primitive_marker~ that\\nreturns :solid, :sprite, :label, :line, or "
                           ":border. If the object\\nis a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } "
                           "to the Hash.\\n\\n\""),
              std::string::npos)
        << generic;
}

TEST_F(OutputsInRuby, BackgroundColourSoundsAndPixelArrays)
{
    expect_values({
        {"background three values", "[255, 0, 0, 255]"},
        {"background with nil", "[255, 230, 0, 255]"},
        {"render target", "[\"rt\", [255, 255, 255, 0], false, true]"},
        {"Sound.parse", "[nil, \"a.wav\"]"},
        {"Sound.parse of a Sound", "true"},
        {"Sound.parse of 5", "RuntimeError \"* ERROR: I don't know how to parse 5 into a ZUB::Sound.\""},
        {"pixel array", "[0, 0, []]"},
    });
    // Only the start is fixed; whatever the message adds after the example block is not checked.
    std::string bad = (*values)["background 5"];
    EXPECT_EQ(bad.rfind("NoMethodError \"* ERROR: Failed to set background_color for Output.\\nThe ~value~ sent "
                        "to\\n\\n  args.outputs.background_color=\\n\\nlooks invalid\\n\\n  5 (Integer)\\n\\n"
                        "~Outputs#background_color must be an ~Array~ with three or four values representing the "
                        "background color's rgba. For example:\\n\\n#+begin_src\\n  args.outputs.background_color "
                        "= [255, 0, 0] # red background\\n#+end_src\\n\\n",
                        0),
              0u)
        << bad;
    std::string target = (*values)["render target background"];
    // For a render target the message names args.outputs[:rt] and shows the Symbol that was
    // passed.
    EXPECT_NE(target.find("args.outputs[:rt].background_color=\\n\\nlooks invalid\\n\\n  red (Symbol)"),
              std::string::npos)
        << target;
}

TEST_F(OutputsInRuby, ArrayPrimitivesReadFixedPositions)
{
    expect_values({
        {"sprite Array", "[\"p.png\", nil, nil, nil, nil]"},
        {"solid Array holding a path", "[0, 0, 0, 255]"},
        {"label of six", "[\"t\", 10, 20, 30, 0, \"t\"]"},
        {"label of five", "[3, 1, nil]"},
        {"label size on a colour-only label",
         "RuntimeError \"* ERROR:\\nIt doesn't look like this label is structured in such a way that allows for "
         "text_size.\\n\\n\""},
        {"line of nine", "[5, nil, nil]"},
        {"a on an unmarked Array",
         "RuntimeError \"* ERROR:\\nThe invocation of :a is ambiguous on [1, 2] [Array, Enumerable].\\n\\nYou need "
         "first tell me what kind of primitive you're trying to create:\\n\\nself.solid.a\\nself.label.a\\n"
         "self.sprite.a\\nself.line.a\\nself.border.a\\n\\n\""},
        {"path first makes a sprite", "[\"p\", 99, :sprite]"},
        {"marking flattens", "[0, 0, 10, 10]"},
        {"rect_shift_right keeps the path", "[5, 0, 10, 10, \"p.png\"]"},
        {"rect geometry", "[11, 22, 0]"},
        {"collection conversion", "[:solid, :solid]"},
        {"sprite to_hash",
         "[:x, :y, :w, :h, :z, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h, "
         ":flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w, "
         ":source_h, :primitive_marker, :blendmode_enum, :angle_x, :angle_y]"},
        {"merge gives a marked Hash",
         "{:x=>0, :y=>0, :z=>0, :w=>10, :h=>10, :r=>9, :g=>nil, :b=>nil, :a=>nil, :blendmode_enum=>nil, "
         ":primitive_marker=>:solid}"},
        {"AttrSprite", "[:sprite, 3, 7, true]"},
        {"AttrLine", "[:line, 5, true]"},
    });
    std::string triangle = (*values)["triangle accessor"];
    // Only the opening of the message is compared, as a prefix.
    EXPECT_EQ(triangle.rfind("RuntimeError \"* ERROR: ~Array#x3~ is not supported, use a ~Hash~.\\n~Arrays~ do not "
                             "support the ability to be interacted with as if it were a triangle. Use a ~Hash~ "
                             "instead.\\n\\n",
                             0),
              0u)
        << triangle;
    std::string frozen = (*values)["frozen Array"];
    // The message is compared only up to where it says the array is frozen.
    EXPECT_EQ(frozen.rfind("RuntimeError \"* ERROR:\\nThe primitive function ~x~ was invoked on array [1, 2], "
                           "which\\nrequired the invocation of ~mark_as_point!~ (this function dynamically\\nadds "
                           "the ~x~ helper function). This invocation failed because\\nthe array is frozen",
                           0),
              0u)
        << frozen;
}

TEST_F(OutputsInRuby, DrawingDispatchSendsTheRightCall)
{
    expect_values({
        {"line from a size", "[[:draw_line_2, [10, 20, 19, 20, nil, nil, nil, nil, 1]]]"},
        {"line without size", "[[:draw_line_2, [5, 5, 5, 5, nil, nil, nil, nil, 1]]]"},
        {"solid triangle",
         "[[:draw_triangle, [0, 0, 10, 0, 5, 5, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, 1]]]"},
        {"sprite triangle",
         "[[:draw_triangle, [0, 0, 10, 0, 5, 5, 255, 255, 255, 255, \"pixel\", nil, nil, nil, nil, nil, nil, 1]]]"},
        {"sprite Hash", "[[:draw_sprite_hash, [{:x=>0, :y=>0, :w=>5, :h=>5}]]]"},
        {"sprite object w 0",
         "[[:draw_sprite_4, [1, 2, 0, nil, \"pixel\", nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false, "
         "nil, nil, nil, nil, nil, nil, 1]]]"},
        // Read through the Array's own readers: the path's to_s, the flips
        // as true or false.
        {"Array sprite drawn",
         "[[:draw_sprite_4, [1, 2, 3, 4, \"p\", nil, nil, nil, nil, nil, nil, nil, nil, nil, true, false, "
         "nil, nil, nil, nil, nil, nil, 1]]]"},
        {"label without text", "[[:draw_label_3, [1, 2, \"\", nil, nil, nil, nil, nil, nil, nil, 2, 1]]]"},
        {"screenshot",
         "[[:draw_screenshot, [\"s.png\", 0, 0, 10, 10, nil, nil, nil, nil, nil, nil, nil, nil, nil, false, false, "
         "nil, nil, nil, nil, nil, nil]]]"},
        {"primitive by marker", "[[:draw_border_2, [0, 0, 1, 1, nil, nil, nil, nil, 1]]]"},
        {"draw_override without a marker", "[[:draw_solid, [1, 2, 3, 4, 5, 6, 7, 8]]]"},
        {"vr sprite triangle",
         "[[:draw_vr_triangle, [0, 0, nil, 1, 0, nil, 1, 1, nil, 255, 255, 255, 255, nil, nil, nil, nil, nil, nil, "
         "nil, 1]]]"},
        {"cursor", "[[:toggle_cursor, [false]], [:toggle_cursor, [true]]]"},
        {"fullscreen", "[[:toggle_fullscreen, [true]]]"},
        {"mouse grab", "[[:set_mouse_grab, [1]], [:set_mouse_grab, [0]]]"},
        {"pixel arrays", "[[:upload_pixel_array, [\"p\", 0, 0, []]], [:upload_pixel_array, [\"pa\", 2, 1, [1, 2]]]]"},
        {"screen pass", "[\"nil\", 0, false, false]"},
        {"unknown marker pauses", "true"},
        {"FFI::Draw prints as nothing", "[\"\", \"\"]"},
        {"conversion error without a name",
         "RuntimeError \"* ERROR:\\nFailed to convert thing for rendering ().\\n\\nA primitive must respond to "
         ":primitive_marker, and then subsequently\\nrespond to ALL the methods required for that specific "
         "marker:\\n\\n\\n12\\n\""},
        {"screenshot of tick 0 is taken once", "[0, false]"},
        {"render targets come before the screen", "[\"order\", nil]"},
    });
    // The object's address sits between the two checked pieces, so the start and the middle are
    // matched separately.
    std::string conversion = (*values)["conversion error"];
    EXPECT_EQ(conversion.rfind("NoMethodError \"* ERROR:\\nFailed to convert #<Object:", 0), 0u) << conversion;
    EXPECT_NE(conversion.find(" for rendering (solid).\\n\\nA primitive must respond to :primitive_marker, and then "
                              "subsequently\\nrespond to ALL the methods required for that specific marker:\\n\\n"),
              std::string::npos)
        << conversion;
    // draw_primitive reports what it caught: the game is paused and the
    // exception written out.
    EXPECT_NE(exception_report->find("I don't know how to use the above Triangleish with SDL's FFI."),
              std::string::npos)
        << *exception_report;
}

// Runs the out_debug fixture twice in fresh folders, once as a development build and once with the
// production marker file.
TEST(OutputsProduction, DebugCollectionsAreDrawnOnlyInDevelopment)
{
    for (bool production : {false, true}) {
        std::string dir = harness_make_dir("out_debug");
        // The marker file alone turns the run into a production build.
        if (production) harness_write_file(dir + "/mygame/metadata/QUOVANT_PRODUCTION_BUILD", "1");
        harness_options o;
        o.env["XDG_DATA_HOME"] = dir + "/xdg";
        harness_result r = harness_run(dir, o);
        ASSERT_TRUE(harness_exited_cleanly(r));
        // A production build's game folder is its preference folder.
        std::string game_dir = production ? dir + "/xdg/outdebug" : dir + "/mygame";
        picture pic;
        ASSERT_TRUE(pic.load(game_dir + "/shot.png")) << production << r.out << r.err;
        // In production the debug and static_debug solids are not drawn, so their spots show the
        // black background.
        EXPECT_TRUE(colour_is(pic, 50, 50, production ? BLACK : RED)) << "debug, production " << production;
        EXPECT_TRUE(colour_is(pic, 150, 50, production ? BLACK : BLUE)) << "static_debug, production " << production;
        // reserved is drawn in both kinds of build.
        EXPECT_TRUE(colour_is(pic, 250, 50, GREEN)) << "reserved, production " << production;
        // An Array screenshot has no colour: the black background stays opaque.
        EXPECT_EQ(pic.at(640, 600).a, 255);
        // Each pass removes its own folder, so the second run starts without the first one's
        // files.
        harness_remove_dir(dir);
    }
}
