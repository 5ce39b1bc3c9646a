// Deterministic input generator for the benchmark.
//
//   gen_input words LINES FILE1 FILE2   the everyday pair: word lines, blanks,
//                                       repeats, half of file2 copied from
//                                       file1 with letters upper-cased
//   gen_input repeat LINES FILE1 FILE2  file1 is one line LINES times, file2
//                                       holds it once
//   gen_input long BYTES FILE1 FILE2    one line of BYTES bytes in each file,
//                                       file2's in another case
//   gen_input prefix LINES FILE1 FILE2  distinct lines sharing one long prefix
//                                       and differing only at the end
//   gen_input flood LINES FILE1 FILE2   distinct lines that collide under the
//                                       line hash with a fixed key
//
// The same arguments always give the same bytes: the generator has its own
// PRNG with a fixed seed and does not depend on the C library's rand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t SEED = 0x5eed0f9a17510f7ULL;
constexpr int VOCABULARY_SIZE = 5000;
constexpr int BLANK_PERCENT = 3;
constexpr int REPEAT_PERCENT = 5;
constexpr int COPY_PERCENT = 50;
constexpr int UPPER_PERCENT = 30;
constexpr size_t PREFIX_LENGTH = 200;

struct Rng {
    uint64_t state;
};

uint64_t next_random(Rng& rng) {
    // splitmix64: tiny, fast and the same on every platform.
    uint64_t z = (rng.state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t random_below(Rng& rng, uint64_t bound) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next_random(rng)) * bound) >> 64);
}

struct Output {
    FILE* file;
    std::vector<char> buffer;
};

// Written in whole blocks at block offsets, as a copy tool writes, so that
// the system may cache the inputs in huge pages as it would a copied file.
constexpr size_t WRITE_BLOCK = size_t(4) << 20;

void put_bytes(Output& out, const char* bytes, size_t length) {
    out.buffer.insert(out.buffer.end(), bytes, bytes + length);
    if (out.buffer.size() >= WRITE_BLOCK) {
        if (fwrite(out.buffer.data(), 1, WRITE_BLOCK, out.file) != WRITE_BLOCK) {
            perror("gen_input: write");
            exit(1);
        }
        out.buffer.erase(out.buffer.begin(), out.buffer.begin() + WRITE_BLOCK);
    }
}

Output open_output(const char* path) {
    Output out{fopen(path, "wb"), {}};
    if (!out.file) {
        perror(path);
        exit(1);
    }
    // Unbuffered, so that each block reaches the file in one piece.
    setvbuf(out.file, nullptr, _IONBF, 0);
    out.buffer.reserve(2 * WRITE_BLOCK);
    return out;
}

void close_output(Output& out) {
    if (fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size() ||
        fclose(out.file) != 0) {
        perror("gen_input: close");
        exit(1);
    }
}

struct Vocabulary {
    std::vector<std::vector<char>> words;
};

Vocabulary make_vocabulary(Rng& rng) {
    Vocabulary vocabulary;
    for (int i = 0; i < VOCABULARY_SIZE; ++i) {
        std::vector<char> word(2 + random_below(rng, 8));
        for (char& c : word) c = static_cast<char>('a' + random_below(rng, 26));
        vocabulary.words.push_back(word);
    }
    return vocabulary;
}

// A blank line: empty, or only spaces and tabs.
void make_blank_line(Rng& rng, std::vector<char>& line) {
    line.clear();
    size_t length = random_below(rng, 4);
    for (size_t i = 0; i < length; ++i) line.push_back(random_below(rng, 3) == 0 ? '\t' : ' ');
}

void make_word_line(Rng& rng, const Vocabulary& vocabulary, std::vector<char>& line) {
    line.clear();
    size_t words = 3 + random_below(rng, 10);
    for (size_t i = 0; i < words; ++i) {
        if (i) line.push_back(' ');
        const std::vector<char>& word = vocabulary.words[random_below(rng, VOCABULARY_SIZE)];
        line.insert(line.end(), word.begin(), word.end());
    }
}

void put_line(Output& out, const std::vector<char>& line) {
    put_bytes(out, line.data(), line.size());
    put_bytes(out, "\n", 1);
}

void generate_words(uint64_t lines, const char* path1, const char* path2) {
    Rng rng{SEED};
    Vocabulary vocabulary = make_vocabulary(rng);

    // file1's lines with content are kept (offsets into one pool) so that
    // repeats and file2's copies can draw from them.
    std::vector<char> pool;
    std::vector<uint64_t> starts;
    std::vector<char> line;
    Output out1 = open_output(path1);
    for (uint64_t n = 0; n < lines; ++n) {
        uint64_t roll = random_below(rng, 100);
        if (roll < BLANK_PERCENT) {
            make_blank_line(rng, line);
        } else if (roll < BLANK_PERCENT + REPEAT_PERCENT && !starts.empty()) {
            uint64_t pick = random_below(rng, starts.size());
            uint64_t end = pick + 1 < starts.size() ? starts[pick + 1] : pool.size();
            line.assign(pool.begin() + starts[pick], pool.begin() + end);
        } else {
            make_word_line(rng, vocabulary, line);
            starts.push_back(pool.size());
            pool.insert(pool.end(), line.begin(), line.end());
        }
        put_line(out1, line);
    }
    close_output(out1);

    Output out2 = open_output(path2);
    for (uint64_t n = 0; n < lines; ++n) {
        uint64_t roll = random_below(rng, 100);
        if (roll < COPY_PERCENT && !starts.empty()) {
            uint64_t pick = random_below(rng, starts.size());
            uint64_t end = pick + 1 < starts.size() ? starts[pick + 1] : pool.size();
            line.assign(pool.begin() + starts[pick], pool.begin() + end);
            for (char& c : line)
                if (c >= 'a' && c <= 'z' && random_below(rng, 100) < UPPER_PERCENT) c = c - 'a' + 'A';
        } else if (roll < COPY_PERCENT + BLANK_PERCENT) {
            make_blank_line(rng, line);
        } else {
            make_word_line(rng, vocabulary, line);
        }
        put_line(out2, line);
    }
    close_output(out2);
}

void generate_repeat(uint64_t lines, const char* path1, const char* path2) {
    const char* text = "the one line that file1 holds over and over again\n";
    Output out1 = open_output(path1);
    for (uint64_t n = 0; n < lines; ++n) put_bytes(out1, text, strlen(text));
    close_output(out1);
    Output out2 = open_output(path2);
    put_bytes(out2, text, strlen(text));
    close_output(out2);
}

void generate_long(uint64_t bytes, const char* path1, const char* path2) {
    Rng rng{SEED};
    std::vector<char> chunk(1u << 20);
    Output out1 = open_output(path1);
    Output out2 = open_output(path2);
    for (uint64_t done = 0; done < bytes; done += chunk.size()) {
        size_t length = bytes - done < chunk.size() ? bytes - done : chunk.size();
        for (size_t i = 0; i < length; ++i) {
            uint64_t r = random_below(rng, 27);
            chunk[i] = r == 26 ? ' ' : static_cast<char>('a' + r);
        }
        put_bytes(out1, chunk.data(), length);
        for (size_t i = 0; i < length; ++i)
            if (chunk[i] != ' ') chunk[i] = static_cast<char>(chunk[i] - 'a' + 'A');
        put_bytes(out2, chunk.data(), length);
    }
    put_bytes(out1, "\n", 1);
    put_bytes(out2, "\n", 1);
    close_output(out1);
    close_output(out2);
}

// Lines "<prefix><seven base-26 digits>": all distinct, alike up to the
// last bytes. file2 holds every file1 line with its prefix upper-cased at
// even positions and a changed last byte (so no match) at odd ones.
void generate_prefix(uint64_t lines, const char* path1, const char* path2) {
    Rng rng{SEED};
    std::vector<char> prefix(PREFIX_LENGTH);
    for (char& c : prefix) c = static_cast<char>('a' + random_below(rng, 26));
    std::vector<char> line;
    Output out1 = open_output(path1);
    Output out2 = open_output(path2);
    for (uint64_t n = 0; n < lines; ++n) {
        line.assign(prefix.begin(), prefix.end());
        uint64_t value = n;
        char digits[7];
        for (int d = 6; d >= 0; --d) {
            digits[d] = static_cast<char>('a' + value % 26);
            value /= 26;
        }
        line.insert(line.end(), digits, digits + 7);
        put_line(out1, line);
        if (n % 2 == 0) {
            for (size_t i = 0; i < PREFIX_LENGTH; ++i) line[i] = static_cast<char>(line[i] - 'a' + 'A');
        } else {
            line.back() = '#';
        }
        put_line(out2, line);
    }
    close_output(out1);
    close_output(out2);
}

// Lines that all hash alike under pairsift's line hash with its key fixed
// at 0 (a multiplier of 1): a first word of 1 makes the first product 0,
// whatever follows. Each line is 0x01, seven NULs, then eight letters that
// make it distinct; file2 holds the even lines of file1 in upper case and
// other lines, colliding as well, at odd positions. A table without a
// per-run key would probe past every earlier line for each new one.
void generate_flood(uint64_t lines, const char* path1, const char* path2)
{
    Output out1 = open_output(path1);
    Output out2 = open_output(path2);
    char line[17];
    std::memset(line, 0, sizeof line);
    line[0] = 1;
    line[16] = '\n';
    for (uint64_t n = 0; n < lines; ++n) {
        uint64_t value = n;
        for (int d = 15; d >= 8; --d) {
            line[d] = static_cast<char>('a' + value % 26);
            value /= 26;
        }
        put_bytes(out1, line, sizeof line);
        // Odd lines of file2 take '!' to ':' for the letters: no match.
        for (int d = 8; d < 16; ++d) line[d] = static_cast<char>(line[d] - 'a' + (n % 2 == 0 ? 'A' : '!'));
        put_bytes(out2, line, sizeof line);
    }
    close_output(out1);
    close_output(out2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: gen_input words|repeat|long|prefix COUNT FILE1 FILE2\n");
        return 2;
    }
    uint64_t count = strtoull(argv[2], nullptr, 10);
    if (!strcmp(argv[1], "words")) {
        generate_words(count, argv[3], argv[4]);
    } else if (!strcmp(argv[1], "repeat")) {
        generate_repeat(count, argv[3], argv[4]);
    } else if (!strcmp(argv[1], "long")) {
        generate_long(count, argv[3], argv[4]);
    } else if (!strcmp(argv[1], "prefix")) {
        generate_prefix(count, argv[3], argv[4]);
    } else if (!strcmp(argv[1], "flood")) {
        generate_flood(count, argv[3], argv[4]);
    } else {
        fprintf(stderr, "gen_input: unknown kind %s\n", argv[1]);
        return 2;
    }
    return 0;
}
