// Loading ARM images: what the loader refuses before anything runs.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/support/system_fixture.h"

namespace {

// A test image's bytes and the fields of its ELF header the cases change.
struct ImageFile {
    std::string bytes;

    // A file that cannot be opened throws nothing here: bytes stays empty, and the test's size
    // check has to catch it.
    explicit ImageFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    template <typename T>
    T get(std::size_t at) const
    {
        // memcpy because a field's offset need not be aligned for T. Neither get nor set checks
        // bounds, and both use the host's byte order, so the field must lie within bytes and the
        // host must be little-endian like the image.
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    template <typename T>
    void set(std::size_t at, T v)
    {
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
    // Program header i: at e_phoff + i * e_phentsize; p_type first, p_offset at 4, p_filesz at 16.
    std::size_t program_header(unsigned i) const { return get<std::uint32_t>(28) + i * get<std::uint16_t>(42); }
    // e_phnum, the count that bounds i in program_header.
    unsigned program_headers() const { return get<std::uint16_t>(44); }
};

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtArmExidx = 0x70000001;

TEST(ElfImageTest, ImagesThatCannotRunAsTheySayAreRefusedWithTheReason)
{
    const struct {
        const char *what;
        std::function<void(ImageFile &)> change;
        const char *why;
    } cases[] = {
        {"every program header PT_NULL: the sections are there, nothing loads",
         [](ImageFile &f) {
             // p_type is the header's first word, so writing 0 there makes it PT_NULL and leaves
             // its other fields alone.
             for (unsigned i = 0; i < f.program_headers(); ++i) {
                 f.set<std::uint32_t>(f.program_header(i), 0);
             }
         },
         "no loadable segment, nothing to run"},
        {"cut off after its segments: the symbols (the font table, main) are gone",
         [](ImageFile &f) {
             // The furthest p_offset + p_filesz of any header: a segment at 0x1000 with 0x200
             // bytes in the file ends at 0x1200.
             std::size_t end = 0;
             for (unsigned i = 0; i < f.program_headers(); ++i) {
                 const std::size_t h = f.program_header(i);
                 end = std::max<std::size_t>(end, f.get<std::uint32_t>(h + 4) + f.get<std::uint32_t>(h + 16));
             }
             // The 100 bytes kept past that end leave every segment whole, so only what follows
             // the segments is lost.
             f.bytes.resize(end + 100);
         },
         "the file is cut short"},
        {"an entry point where nothing is loaded", [](ImageFile &f) { f.set<std::uint32_t>(24, 0x20000000); },
         "the entry point 0x20000000 lies outside the image's code"},
        {"the unwinding table's header made a second loadable segment, inside the first",
         [](ImageFile &f) {
             for (unsigned i = 0; i < f.program_headers(); ++i) {
                 if (f.get<std::uint32_t>(f.program_header(i)) == kPtArmExidx) {
                     // Only the type changes: the table keeps its addresses, which the first
                     // segment already covers. Without such a header the image would stay as it
                     // was and the case would fail as loaded.
                     f.set<std::uint32_t>(f.program_header(i), kPtLoad);
                 }
             }
         },
         "overlap"},
    };
    const ImageFile image(arm_image("kivo.elf"));
    // An ELF32 header takes 52 bytes, so past this check the fixed offsets used above, up to 44,
    // can be read.
    ASSERT_GT(image.bytes.size(), 52U);
    // The unchanged image has to load, or the refusals below would prove nothing about the
    // changes.
    EXPECT_NO_THROW(kivo::ElfImage::parse("kivo.elf", image.bytes));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes its own copy, so no change carries over to the next.
        ImageFile changed = image;
        c.change(changed);
        try {
            kivo::ElfImage::parse("changed.elf", changed.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error &e) {
            // The message must start with the name given to parse, since rfind from position 0 can
            // match only there; the reason may stand anywhere in it.
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("changed.elf: ", 0), 0U) << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
        }
    }
}

}  // namespace
