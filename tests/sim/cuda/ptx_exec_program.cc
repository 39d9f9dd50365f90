/*
 * Turns PTX text into the flat instruction programs the interpreter runs. A lexer splits the text
 * into tokens, a parser groups them into functions with their labels, parameters, shared variables
 * and statements, and a Decoder maps each function's statements one to one onto Insns with
 * register slots numbered per function. link then lays an entry and a fresh copy of every function
 * it calls into one KernelProgram, shifting slots, lists and branch targets.
 * set_reconvergence_points marks each guarded branch with the place its lanes meet again.
 * decode_module drives these steps in that order and reports the first error it meets.
 */
#include "tests/sim/cuda/ptx_exec_program.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unordered_map>

namespace simcuda::ptx {

namespace {

// ---- lexer ------------------------------------------------------------------

struct Tok {
  // Views into the source text, so the text must outlive the tokens; statements copy what they
  // keep into strings.
  std::string_view text;
  std::uint32_t line;
};

// Dots, '$' and '%' count as word characters, so a whole opcode such as ld.global.u32, a register
// such as %r12 and a hex float such as 0f3F800000 each lex as one token.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '%';
}

// Anything that is not a word, whitespace or comment becomes a one-character token, so [%rd1+-8]
// lexes as [, %rd1, +, -, 8, ].
std::vector<Tok> lex(std::string_view t) {
  std::vector<Tok> out;
  std::uint32_t line = 1;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    // Line numbers are kept only for error messages.
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (t.compare(i, 2, "//") == 0) {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (t.compare(i, 2, "/*") == 0) {
      // An unclosed block comment runs to the end of the text; its newlines still count toward the
      // line number.
      std::size_t e = t.find("*/", i + 2);
      e = e == std::string_view::npos ? t.size() : e + 2;
      for (std::size_t k = i; k < e; ++k) line += t[k] == '\n';
      i = e;
    } else if (word_char(c)) {
      std::size_t b = i;
      while (i < t.size() && word_char(t[i])) ++i;
      out.push_back({t.substr(b, i - b), line});
    } else {
      out.push_back({t.substr(i, 1), line});
      ++i;
    }
  }
  return out;
}

// ---- operands ---------------------------------------------------------------

struct Operand {
  // Name also covers labels, special registers, function names and parameter names; the Decoder
  // tells them apart.
  enum Kind { Name, Imm, Mem, Vec, Paren } kind = Name;
  std::string name;           // Name; Mem: the base
  std::uint64_t value = 0;    // Imm
  std::int64_t offset = 0;    // Mem
  std::vector<Operand> elems; // Vec, Paren; Mem with a vector: [base, {x, y}]
};

// One instruction as written: an optional predicate guard (@%p or @!%p), the dotted opcode and its
// operands.
struct Statement {
  std::string guard;
  bool guard_negated = false;
  std::string opcode;
  std::vector<Operand> operands;
  std::uint32_t line = 0;
};

// Only tokens starting with a digit are numbers. A 0f/0F or 0d/0D prefix gives the raw bits of a
// float or double in hex, with no sign applied; anything else goes through strtoull with base 0,
// so 0x10 is 16 and a leading 0 means octal. A minus is two's-complement negation, so -4 gives
// 0xFFFFFFFFFFFFFFFC. Trailing characters, as in 12abc, make it fail.
bool parse_number(std::string_view s, bool negative, std::uint64_t& v) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  std::string text(s);
  char* end = nullptr;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'f' || s[1] == 'F' || s[1] == 'd' || s[1] == 'D')) {
    v = std::strtoull(text.c_str() + 2, &end, 16);  // raw IEEE bits
  } else {
    v = std::strtoull(text.c_str(), &end, 0);
    if (negative) v = 0 - v;
  }
  return end != nullptr && *end == '\0';
}

// Walks a token vector through a position owned by the caller, so parse_functions, body and
// param_decl all advance the same cursor.
class Parser {
 public:
  Parser(const std::vector<Tok>& toks, std::size_t& pos, std::string& error)
      : t_(toks), i_(pos), error_(error) {}

  // Past the end it returns an empty view, which no token ever is, so loops that stop on an empty
  // peek stop at end of input.
  std::string_view peek(std::size_t k = 0) const {
    return i_ + k < t_.size() ? t_[i_ + k].text : std::string_view();
  }
  std::uint32_t line() const { return i_ < t_.size() ? t_[i_].line : 0; }
  std::string_view take() { return i_ < t_.size() ? t_[i_++].text : std::string_view(); }
  bool accept(std::string_view s) {
    if (peek() != s) return false;
    ++i_;
    return true;
  }
  // Only the first failure is kept, with the line of the current token; failures while unwinding
  // leave it unchanged. It always returns false so callers can write return p.fail(...).
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = what + " (line " + std::to_string(line()) + ")";
    return false;
  }

  // Operands come in four shapes: [base], [base+off] or [handle, {x, y}] memory references; {..}
  // vectors and (..) call lists, parsed recursively; optionally negated numbers; and names.
  bool operand(Operand& o) {
    if (accept("[")) {
      o.kind = Operand::Mem;
      o.name = std::string(take());
      if (accept(",")) {  // texture: [handle, {x, y}]
        Operand v;
        if (!operand(v)) return false;
        o.elems.push_back(std::move(v));
      } else if (accept("+")) {
        // A negative offset is written +-8, so the minus follows the plus.
        bool negative = accept("-");
        std::uint64_t v = 0;
        if (!parse_number(take(), negative, v)) return fail("bad address offset");
        o.offset = static_cast<std::int64_t>(v);
      }
      return accept("]") || fail("expected ]");
    }
    if (peek() == "{" || peek() == "(") {
      std::string_view close = take() == "{" ? "}" : ")";
      o.kind = close == "}" ? Operand::Vec : Operand::Paren;
      // Commas between elements are optional; with no closing bracket the loop reaches end of
      // input, where the nested operand fails as missing.
      while (!accept(close)) {
        Operand e;
        if (!operand(e)) return false;
        o.elems.push_back(std::move(e));
        accept(",");
      }
      return true;
    }
    bool negative = accept("-");
    std::string_view w = take();
    if (w.empty()) return fail("missing operand");
    if (parse_number(w, negative, o.value)) {
      o.kind = Operand::Imm;
      return true;
    }
    // A minus before anything but a number is an error; names cannot be negated.
    if (negative) return fail("bad number -" + std::string(w));
    o.kind = Operand::Name;
    o.name = std::string(w);
    return true;
  }

  // One instruction up to its ';' (the opcode is the current token).
  bool statement(Statement& s) {
    s.line = line();
    // The guard is a predicate register; a preceding ! negates it.
    if (accept("@")) {
      s.guard_negated = accept("!");
      s.guard = std::string(take());
    }
    s.opcode = std::string(take());
    if (s.opcode.back() == ';') s.opcode.pop_back();
    // Operands run up to the terminating ';', with optional commas between them.
    while (!accept(";")) {
      if (i_ >= t_.size()) return fail("unterminated instruction " + s.opcode);
      Operand o;
      if (!operand(o)) return false;
      s.operands.push_back(std::move(o));
      accept(",");
    }
    return true;
  }

 private:
  const std::vector<Tok>& t_;
  std::size_t& i_;
  std::string& error_;
};

// ---- functions ----------------------------------------------------------------

struct ParamDecl {
  std::string name;
  unsigned bytes = 0;
};

// A parsed .entry or .func: its header, its body statements and the declarations found inside the
// body.
struct Function {
  std::string name;
  bool entry = false;
  std::vector<ParamDecl> params;
  std::string retval;  // .func only
  std::vector<Statement> body;
  // Indexes count statements of body, and the Decoder makes exactly one Insn per statement, so the
  // same number is also the instruction index within the function.
  std::map<std::string, std::size_t> labels;  // label -> index of the next statement
  std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> shared;  // name, (align, bytes)
  std::vector<std::string> local_params;  // .param declared in the body (call arguments)
  std::vector<std::string> reg_names;     // names declared by .reg (inline assembly's too)
};

// Only the width digits after a one-letter type class count, so .b32, .u32, .s32 and .f32 all give
// 4; .pred gives 1 and anything else 0.
unsigned type_bytes(std::string_view tok) {
  if (tok.size() < 3 || tok[0] != '.') return 0;
  std::string_view bits = tok.substr(2);
  if (tok == ".pred") return 1;
  if (bits == "8") return 1;
  if (bits == "16") return 2;
  if (bits == "32") return 4;
  if (bits == "64") return 8;
  return 0;
}

// `.param .b32 name` or `.param .align 8 .b8 name[24]`: bytes of the parameter.
bool param_decl(Parser& p, ParamDecl& d) {
  if (!p.accept(".param")) return p.fail("expected .param");
  unsigned bytes = 0;
  // .align and its number are skipped; the last type token gives the element size.
  while (true) {
    std::string_view w = p.peek();
    if (w == ".align") {
      p.take();
      p.take();
    } else if (unsigned b = type_bytes(w); b != 0) {
      bytes = b;
      p.take();
    } else {
      break;
    }
  }
  d.name = std::string(p.take());
  if (p.accept("[")) {
    std::uint64_t n = 0;
    if (!parse_number(p.take(), false, n) || !p.accept("]")) return p.fail("bad parameter array");
    // An array multiplies the element size by its count: .b8 name[24] is 24 bytes.
    bytes *= static_cast<unsigned>(n);
  }
  d.bytes = bytes;
  // A zero size (no recognised type, or a count of 0) is an error, which keeps the later division
  // by d.bytes in decode_all away from zero.
  return bytes != 0 || p.fail("bad parameter " + d.name);
}

// The caller has already consumed the opening brace, hence depth 1. Nested braces (inline assembly
// scopes) only change the depth; their labels, registers and statements join the same flat
// function.
bool body(Parser& p, Function& f) {
  int depth = 1;
  while (depth > 0) {
    std::string_view w = p.peek();
    if (w.empty()) return p.fail("unterminated body of " + f.name);
    if (w == "{") {
      p.take();
      ++depth;
    } else if (w == "}") {
      p.take();
      --depth;
    } else if (p.peek(1) == ":" && !w.empty() && w[0] != '.' && w[0] != '@') {
      f.labels[std::string(w)] = f.body.size();
      p.take();
      p.take();
    } else if (w == ".reg") {
      p.take();
      while (p.peek() != ";" && !p.peek().empty()) {
        std::string_view n = p.take();
        // A range declaration such as %r<215> records only the prefix, then skips the count and
        // '>'.
        if (n == "<") {  // %r<215>
          p.take();
          p.take();
        } else if (n != "," && n[0] != '.') {
          // Recorded so that names without % used by inline assembly pass the Decoder's operand
          // checks.
          f.reg_names.push_back(std::string(n));
        }
      }
      p.take();
    } else if (w == ".shared") {
      p.take();
      unsigned align = 1, bytes = 0;
      // Alignment defaults to 1; the variable's offset is assigned later in decode_all.
      if (p.accept(".align")) {
        std::uint64_t a = 0;
        parse_number(p.take(), false, a);
        align = static_cast<unsigned>(a);
      }
      bytes = type_bytes(p.take());
      std::string name(p.take());
      if (p.accept("[")) {
        std::uint64_t n = 0;
        if (!parse_number(p.take(), false, n) || !p.accept("]")) return p.fail("bad shared array");
        bytes *= static_cast<unsigned>(n);
      }
      if (!p.accept(";") || bytes == 0) return p.fail("bad .shared declaration " + name);
      f.shared.push_back({name, {align, bytes}});
    } else if (w == ".param") {
      ParamDecl d;
      if (!param_decl(p, d) || !p.accept(";")) return p.fail("bad .param in " + f.name);
      // Only the name is kept: call arguments and function parameters become registers, not
      // memory.
      f.local_params.push_back(d.name);
    } else if (w == ".pragma") {  // compiler hints ("nounroll")
      while (p.peek() != ";" && !p.peek().empty()) p.take();
      p.take();
    } else if (w[0] == '.') {
      return p.fail("unsupported directive " + std::string(w) + " in " + f.name);
    } else {
      Statement s;
      if (!p.statement(s)) return false;
      f.body.push_back(std::move(s));
    }
  }
  return true;
}

// Tokens outside .entry and .func headers (.version, .target, .visible, global declarations) are
// skipped one at a time.
bool parse_functions(std::string_view text, std::vector<Function>& out, std::string& error) {
  std::vector<Tok> toks = lex(text);
  std::size_t i = 0;
  Parser p(toks, i, error);
  while (i < toks.size()) {
    std::string_view w = p.take();
    if (w != ".entry" && w != ".func") continue;
    Function f;
    f.entry = w == ".entry";
    // A .func may start with its return value in parentheses, before the name.
    if (!f.entry && p.accept("(")) {
      ParamDecl r;
      if (!param_decl(p, r) || !p.accept(")")) return false;
      f.retval = r.name;
    }
    f.name = std::string(p.take());
    if (!p.accept("(")) return p.fail("bad header of " + f.name);
    while (!p.accept(")")) {
      ParamDecl d;
      if (!param_decl(p, d)) return false;
      f.params.push_back(d);
      p.accept(",");
    }
    while (p.peek() != "{" && p.peek() != ";" && !p.peek().empty()) p.take();  // .maxntid etc.
    // A declaration without a body is not recorded; calls find the defining function by name.
    if (p.accept(";")) continue;  // a prototype
    // Consumes the '{' that body() assumes is already gone.
    p.take();
    if (!body(p, f)) return false;
    out.push_back(std::move(f));
  }
  return true;
}

// ---- decoding ---------------------------------------------------------------

const std::unordered_map<std::string_view, Op>& opcode_table() {
  // Lookup is by exact opcode string. Spellings that compute the same bits share an Op, such as
  // add.u32 and add.s32, and cvta to or from the global space becomes a plain 64-bit move.
  static const std::unordered_map<std::string_view, Op> t = {
      {"add.s16", Op::AddS16}, {"add.s32", Op::AddS32}, {"add.u32", Op::AddS32},
      {"add.s64", Op::AddS64}, {"add.u64", Op::AddS64}, {"sub.s16", Op::SubS16},
      {"sub.s32", Op::SubS32}, {"sub.s64", Op::SubS64}, {"mul.lo.s16", Op::MulLoS16},
      {"mul.lo.s32", Op::MulLoS32}, {"mul.lo.u32", Op::MulLoS32}, {"mul.lo.s64", Op::MulLoS64},
      {"mul.wide.u32", Op::MulWideU32}, {"mul.hi.u32", Op::MulHiU32}, {"mad.lo.s32", Op::MadLoS32},
      {"rem.u32", Op::RemU32}, {"rem.u64", Op::RemU64}, {"and.b16", Op::AndB16},
      {"and.b32", Op::AndB32}, {"and.b64", Op::AndB64}, {"or.b32", Op::OrB32}, {"or.b64", Op::OrB64},
      {"xor.b32", Op::XorB32}, {"xor.b64", Op::XorB64}, {"not.b32", Op::NotB32},
      {"shl.b32", Op::ShlB32}, {"shl.b64", Op::ShlB64}, {"shr.u16", Op::ShrU16},
      {"shr.u32", Op::ShrU32}, {"shr.u64", Op::ShrU64}, {"shf.l.wrap.b32", Op::ShfLWrapB32},
      {"bfe.u32", Op::BfeU32}, {"and.pred", Op::AndPred},
      {"add.f32", Op::AddF32}, {"sub.f32", Op::SubF32}, {"mul.f32", Op::MulF32},
      {"fma.rn.f32", Op::FmaF32}, {"div.rn.f32", Op::DivF32}, {"neg.f32", Op::NegF32},
      {"abs.f32", Op::AbsF32}, {"add.f64", Op::AddF64}, {"mul.f64", Op::MulF64},
      {"fma.rn.f64", Op::FmaF64}, {"sin.approx.f32", Op::SinF32}, {"cos.approx.f32", Op::CosF32},
      {"ex2.approx.f32", Op::Ex2F32}, {"rsqrt.approx.f32", Op::RsqrtF32},
      {"cvt.rmi.f32.f32", Op::FloorF32},
      {"cvt.u64.u32", Op::CvtU64U32}, {"cvt.u32.u64", Op::CvtU32U64},
      {"cvt.rn.f32.u32", Op::CvtF32U32}, {"cvt.rn.f32.u64", Op::CvtF32U64},
      {"cvt.rn.f64.u32", Op::CvtF64U32}, {"cvt.f64.f32", Op::CvtF64F32},
      {"cvt.u16.u32", Op::CvtU16U32}, {"cvt.rn.f32.u16", Op::CvtF32U16},
      {"cvt.rn.f16.f32", Op::CvtF16F32},
      {"mov.b32", Op::Mov32}, {"mov.u32", Op::Mov32}, {"mov.f32", Op::Mov32},
      {"mov.b64", Op::Mov64}, {"mov.u64", Op::Mov64},
      {"selp.b32", Op::Selp32}, {"selp.u32", Op::Selp32}, {"selp.f32", Op::Selp32},
      {"setp.eq.s32", Op::SetpEqS32}, {"setp.ne.s32", Op::SetpNeS32}, {"setp.gt.s32", Op::SetpGtS32},
      {"setp.gt.u32", Op::SetpGtU32}, {"setp.lt.u32", Op::SetpLtU32}, {"setp.ge.u32", Op::SetpGeU32},
      {"setp.lt.u64", Op::SetpLtU64}, {"setp.ge.u64", Op::SetpGeU64}, {"setp.lt.f32", Op::SetpLtF32},
      {"setp.ge.f32", Op::SetpGeF32}, {"setp.geu.f32", Op::SetpGeuF32},
      {"setp.neu.f32", Op::SetpNeuF32}, {"setp.neu.f64", Op::SetpNeuF64},
      {"ld.global.u32", Op::LdGlobal32}, {"ld.global.v4.u32", Op::LdGlobalV4x32},
      {"ld.global.v4.f32", Op::LdGlobalV4x32}, {"st.global.u32", Op::StGlobal32},
      {"st.global.u64", Op::StGlobal64}, {"st.global.v2.u32", Op::StGlobalV2x32},
      {"st.global.v4.u32", Op::StGlobalV4x32}, {"ld.shared.u32", Op::LdShared32},
      {"ld.shared.f32", Op::LdShared32}, {"ld.shared.u64", Op::LdShared64},
      {"st.shared.b16", Op::StShared16}, {"st.shared.u32", Op::StShared32},
      {"st.shared.f32", Op::StShared32}, {"st.shared.u64", Op::StShared64},
      {"st.shared.v4.u32", Op::StSharedV4x32}, {"st.volatile.u32", Op::StGeneric32},
      {"cvta.to.global.u64", Op::Mov64}, {"cvta.global.u64", Op::Mov64},
      {"cvta.to.shared.u64", Op::CvtaToShared}, {"cvta.shared.u64", Op::CvtaShared},
      {"atom.global.add.u32", Op::AtomGlobalAddU32}, {"cp.async.cg.shared.global", Op::CpAsync16},
      {"cp.async.commit_group", Op::Nop}, {"cp.async.wait_group", Op::Nop},
      {"bra", Op::Bra}, {"bra.uni", Op::Bra}, {"ret", Op::Ret}, {"call.uni", Op::Call},
      {"bar.sync", Op::BarSync}, {"bar.warp.sync", Op::BarWarpSync},
      {"shfl.sync.bfly.b32", Op::ShflBfly}, {"tex.2d.v4.f32.f32", Op::Tex2dV4F32},
      {"wmma.load.a.sync.aligned.row.m16n16k16.f16", Op::WmmaLoadA},
      {"wmma.load.a.sync.aligned.col.m16n16k16.f16", Op::WmmaLoadA},
      {"wmma.load.b.sync.aligned.row.m16n16k16.f16", Op::WmmaLoadB},
      {"wmma.load.b.sync.aligned.col.m16n16k16.f16", Op::WmmaLoadB},
      {"wmma.mma.sync.aligned.row.row.m16n16k16.f32.f32", Op::WmmaMma},
      {"wmma.mma.sync.aligned.row.col.m16n16k16.f32.f32", Op::WmmaMma},
      {"wmma.mma.sync.aligned.col.row.m16n16k16.f32.f32", Op::WmmaMma},
      {"wmma.mma.sync.aligned.col.col.m16n16k16.f32.f32", Op::WmmaMma},
      {"wmma.store.d.sync.aligned.row.m16n16k16.f32", Op::WmmaStoreD},
      {"wmma.store.d.sync.aligned.col.m16n16k16.f32", Op::WmmaStoreD},
  };
  return t;
}

// Special registers that a mov can read; the Mov case in Decoder::one turns such a mov into
// Op::Sreg.
const std::unordered_map<std::string_view, Sreg>& sreg_table() {
  static const std::unordered_map<std::string_view, Sreg> t = {
      {"%tid.x", Sreg::TidX},   {"%ntid.x", Sreg::NtidX}, {"%ctaid.x", Sreg::CtaidX},
      {"%nctaid.x", Sreg::NctaidX}, {"%smid", Sreg::SmId}, {"%laneid", Sreg::LaneId},
      {"%clock64", Sreg::Clock64},
  };
  return t;
}

// Decodes one function into code with slots local to it.
class Decoder {
 public:
  // Keeps its results as public members for decode_module to move out after decode_all succeeds.
  Decoder(const Function& f, std::string& error) : f_(f), error_(error) {}

  std::vector<Insn> code;
  std::vector<std::uint32_t> lists;
  std::map<std::string, std::uint32_t> regs;  // name -> slot
  // Each entry pairs a slot with the value it holds, for immediates and shared-variable addresses.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> constants;
  std::vector<KernelParam> params;  // entries
  // param_bytes and params are filled only for an .entry.
  unsigned param_bytes = 0, shared_bytes = 0;
  std::vector<std::string> callees;  // Call::imm indexes this

  // Slots are handed out in first-use order from one counter shared with constants, so a name seen
  // again gets its earlier slot.
  std::uint32_t slot(const std::string& name) {
    auto [it, fresh] = regs.emplace(name, next_slot_);
    if (fresh) ++next_slot_;
    return it->second;
  }
  std::uint32_t slots() const { return next_slot_; }

 private:
  // Keeps the first error only, naming the function and the source line.
  bool fail(const Statement& s, const std::string& what) {
    if (error_.empty())
      error_ = what + " in " + f_.name + " (line " + std::to_string(s.line) + ")";
    return false;
  }

  // Equal immediates share one slot: using 4 twice in a function gives the same slot both times.
  std::uint32_t constant(std::uint64_t v) {
    auto [it, fresh] = const_slot_.emplace(v, 0);
    if (fresh) {
      it->second = next_slot_++;
      constants.push_back({it->second, v});
    }
    return it->second;
  }

  // Covers header parameters, the .func return value and .param declarations in the body.
  bool is_param(const std::string& name) const {
    for (const ParamDecl& d : f_.params)
      if (d.name == name) return true;
    if (name == f_.retval && !name.empty()) return true;
    for (const std::string& n : f_.local_params)
      if (n == name) return true;
    return false;
  }

  // A source: register, immediate or the address of a shared variable.
  bool src(const Statement& s, const Operand& o, std::uint32_t& out) {
    if (o.kind == Operand::Imm) {
      out = constant(o.value);
      return true;
    }
    if (o.kind != Operand::Name) return fail(s, "unexpected operand of " + s.opcode);
    // A shared variable's name stands for its byte offset in the block's shared memory, so it
    // reads as a constant.
    if (auto it = shared_at_.find(o.name); it != shared_at_.end()) {
      out = constant(it->second);
      return true;
    }
    // Special registers may only be read through mov, and a name without % must be declared by
    // .reg or as a parameter.
    if (sreg_table().count(o.name) || (o.name[0] != '%' && !is_declared_name(o.name)))
      return fail(s, "unknown operand " + o.name + " of " + s.opcode);
    out = slot(o.name);
    return true;
  }
  // Names without % are the scoped registers of inline assembly and the
  // call parameters; labels and functions never reach src().
  bool is_declared_name(const std::string& n) const {
    if (is_param(n)) return true;
    for (const std::string& r : f_.reg_names)
      if (r == n) return true;
    return false;
  }
  bool dst(const Statement& s, const Operand& o, std::uint32_t& out) {
    // Immediates and shared-variable names cannot be written, since both resolve to constant
    // slots.
    if (o.kind != Operand::Name || shared_at_.count(o.name)) return fail(s, "bad destination of " + s.opcode);
    return src(s, o, out);
  }
  bool list_of(const Statement& s, const Operand& o, std::uint32_t want, Insn& i) {
    if (o.kind != Operand::Vec || o.elems.size() != want)
      return fail(s, "expected {" + std::to_string(want) + " registers} in " + s.opcode);
    // The registers go at the end of lists; i.list and i.count say where and how many.
    i.list = static_cast<std::uint32_t>(lists.size());
    i.count = want;
    for (const Operand& e : o.elems) {
      std::uint32_t r;
      if (!src(s, e, r)) return false;
      lists.push_back(r);
    }
    return true;
  }
  // [base+offset]: the base register (or a shared variable's address as a
  // constant) and the offset.
  bool address(const Statement& s, const Operand& o, Insn& i) {
    if (o.kind != Operand::Mem) return fail(s, "expected an address in " + s.opcode);
    Operand base;
    base.name = o.name;
    // The base goes through src, so a shared variable used as a base becomes a constant slot.
    if (!src(s, base, i.a)) return false;
    i.imm = o.offset;
    return true;
  }

  // Decodes one non-parameter statement into exactly one Insn appended to code; this one-to-one
  // mapping lets label statement indexes serve as instruction indexes.
  bool one(const Statement& s) {
    auto it = opcode_table().find(s.opcode);
    if (it == opcode_table().end()) return fail(s, "unknown instruction " + s.opcode);
    Insn i;
    i.op = it->second;
    i.line = s.line;
    if (!s.guard.empty()) {
      // The guard predicate gets an ordinary slot like any register.
      i.guard = slot(s.guard);
      i.guard_negated = s.guard_negated;
    }
    const auto& o = s.operands;
    // Returns true when the count matches, otherwise records the error.
    auto need = [&](std::size_t n) { return o.size() == n || fail(s, "wrong operand count of " + s.opcode); };
    switch (i.op) {
      case Op::Bra: {
        if (!need(1) || o[0].kind != Operand::Name) return fail(s, "bad branch");
        auto l = f_.labels.find(o[0].name);
        if (l == f_.labels.end()) return fail(s, "unknown label " + o[0].name);
        // Recorded rather than resolved because the label may come later; decode_all writes the
        // index into imm.
        target_of_[code.size()] = l->second;
        break;
      }
      case Op::Ret:
        if (!need(0)) return false;
        // A return from the entry ends the thread.
        if (f_.entry) i.op = Op::Exit;
        break;
      case Op::Nop:
      case Op::BarWarpSync:
        break;
      case Op::BarSync:
        if (!need(1) || o[0].kind != Operand::Imm || o[0].value != 0)
          return fail(s, "only bar.sync 0 is supported");
        break;
      case Op::Call: {
        // call.uni (retval), name, (args)
        if (o.size() != 3 || o[0].kind != Operand::Paren || o[1].kind != Operand::Name ||
            o[2].kind != Operand::Paren || o[0].elems.size() > 1)
          return fail(s, "bad call");
        // The caller's result register goes in c; link later puts the callee's return slot in b
        // and replaces imm and the list.
        if (!o[0].elems.empty() && !dst(s, o[0].elems[0], i.c)) return false;
        i.imm = static_cast<std::int64_t>(callees.size());
        callees.push_back(o[1].name);
        i.list = static_cast<std::uint32_t>(lists.size());
        i.count = static_cast<std::uint32_t>(o[2].elems.size());
        for (const Operand& a : o[2].elems) {
          std::uint32_t r;
          if (!src(s, a, r)) return false;
          lists.push_back(r);
        }
        break;
      }
      case Op::Mov32:
      case Op::Mov64:
        if (!need(2) || !dst(s, o[0], i.d)) return false;
        if (o[1].kind == Operand::Name) {
          if (auto sr = sreg_table().find(o[1].name); sr != sreg_table().end()) {
            i.op = Op::Sreg;
            i.imm = static_cast<std::int64_t>(sr->second);
            break;
          }
        }
        if (!src(s, o[1], i.a)) return false;
        break;
      case Op::LdGlobal32:
      case Op::LdShared32:
      case Op::LdShared64:
        if (!need(2) || !dst(s, o[0], i.d) || !address(s, o[1], i)) return false;
        break;
      case Op::LdGlobalV4x32:
        if (!need(2) || !list_of(s, o[0], 4, i) || !address(s, o[1], i)) return false;
        break;
      case Op::StGlobal32: case Op::StGlobal64: case Op::StShared16: case Op::StShared32:
      case Op::StShared64: case Op::StGeneric32:
        if (!need(2) || !address(s, o[0], i) || !src(s, o[1], i.b)) return false;
        break;
      case Op::StGlobalV2x32:
        if (!need(2) || !address(s, o[0], i) || !list_of(s, o[1], 2, i)) return false;
        break;
      case Op::StGlobalV4x32:
      case Op::StSharedV4x32:
        if (!need(2) || !address(s, o[0], i) || !list_of(s, o[1], 4, i)) return false;
        break;
      case Op::AtomGlobalAddU32:
        if (!need(3) || !dst(s, o[0], i.d) || !address(s, o[1], i) || !src(s, o[2], i.b)) return false;
        break;
      case Op::CpAsync16:
        // Both offsets must also be 0 (checked below), because the second address() call
        // overwrites imm.
        if (!need(3) || o[1].kind != Operand::Mem || o[2].kind != Operand::Imm || o[2].value != 16)
          return fail(s, "only 16-byte cp.async is supported");
        if (!address(s, o[0], i)) return false;
        // address() writes a and imm, so the destination base is moved to d before the source
        // address overwrites them.
        i.d = i.a;  // shared destination address
        if (!address(s, o[1], i)) return false;  // global source in a
        if (o[0].offset != 0 || o[1].offset != 0) return fail(s, "cp.async with an offset");
        break;
      case Op::ShflBfly:
        // shfl.sync.bfly.b32 d, a, lane mask, clamp, member mask
        if (!need(5) || !dst(s, o[0], i.d) || !src(s, o[1], i.a) || !src(s, o[2], i.b) ||
            o[3].kind != Operand::Imm || o[4].kind != Operand::Imm)
          return false;
        // Clamp 31 with the full member mask is the only form accepted.
        if (o[3].value != 31 || static_cast<std::uint32_t>(o[4].value) != 0xFFFFFFFFu)
          return fail(s, "shfl.sync.bfly only with clamp 31 and a full member mask");
        break;
      case Op::Tex2dV4F32:
        // tex.2d.v4.f32.f32 {r, g, b, a}, [handle, {x, y}]
        if (!need(2) || !list_of(s, o[0], 4, i) || o[1].kind != Operand::Mem || o[1].elems.size() != 1 ||
            o[1].elems[0].elems.size() != 2)
          return fail(s, "bad texture fetch");
        {
          // The handle goes in a, the coordinates x and y in b and c, and the four results in the
          // list.
          Operand h;
          h.name = o[1].name;
          if (!src(s, h, i.a) || !src(s, o[1].elems[0].elems[0], i.b) || !src(s, o[1].elems[0].elems[1], i.c))
            return false;
        }
        break;
      case Op::WmmaLoadA:
      case Op::WmmaLoadB:
        if (!need(3) || !list_of(s, o[0], 8, i) || !address(s, o[1], i) || !src(s, o[2], i.b)) return false;
        // Flag bit 0 marks a column-major layout; the stride register is in b.
        i.flags = s.opcode.find(".col.") != std::string::npos ? 1 : 0;
        break;
      case Op::WmmaMma: {
        if (!need(4)) return false;
        // d, a, b, c lists of 8 each, stored back to back.
        Insn tmp;
        // list_of appends each list to lists in turn, so d, a, b and c lie back to back from
        // i.list; tmp only takes the indexes not needed.
        if (!list_of(s, o[0], 8, i)) return false;
        for (int k = 1; k < 4; ++k)
          if (!list_of(s, o[k], 8, tmp)) return false;
        i.count = 32;
        // The seven characters after the common prefix name the a and b layouts, such as row.col.
        const std::string_view layout = std::string_view(s.opcode).substr(std::string_view("wmma.mma.sync.aligned.").size(), 7);
        // Bit 0 means a is column-major and bit 1 means b is: row.col gives 2, col.col gives 3.
        i.flags = static_cast<std::uint8_t>((layout.substr(0, 3) == "col" ? 1 : 0) | (layout.substr(4, 3) == "col" ? 2 : 0));
        break;
      }
      case Op::WmmaStoreD:
        if (!need(3) || !address(s, o[0], i) || !list_of(s, o[1], 8, i) || !src(s, o[2], i.b)) return false;
        i.flags = s.opcode.find(".col.") != std::string::npos ? 1 : 0;
        break;
      default: {
        // Plain register operations: d, a[, b[, c]].
        if (o.size() < 2 || o.size() > 4) return fail(s, "wrong operand count of " + s.opcode);
        // ld.param / st.param are decoded here too (see below).
        if (!dst(s, o[0], i.d)) return false;
        // Remaining operands fill a, b and c in order; unused ones keep their default.
        std::uint32_t* srcs[] = {&i.a, &i.b, &i.c};
        for (std::size_t k = 1; k < o.size(); ++k)
          if (!src(s, o[k], *srcs[k - 1])) return false;
        break;
      }
    }
    code.push_back(i);
    return true;
  }

 public:
  // ld.param / st.param: kernel parameters come from the launch's parameter
  // buffer; call arguments and function parameters are registers.
  bool param_access(const Statement& s) {
    // The width comes from the last suffix: ld.param.u64 gives .u64 and 8 bytes.
    const bool load = s.opcode.rfind("ld.param.", 0) == 0;
    const unsigned bytes = type_bytes(s.opcode.substr(s.opcode.rfind('.')));
    const auto& o = s.operands;
    if (o.size() != 2 || bytes == 0) return fail(s, "bad " + s.opcode);
    const Operand& mem = load ? o[1] : o[0];
    const Operand& reg = load ? o[0] : o[1];
    if (mem.kind != Operand::Mem) return fail(s, "bad " + s.opcode);
    Insn i;
    i.line = s.line;
    if (!s.guard.empty()) return fail(s, "guarded parameter access");
    // Kernel parameters can only be loaded, and the access must lie inside the parameter: a .u32
    // load at +4 of an 8-byte parameter at offset 8 reads bytes 12 to 15 of the buffer.
    for (const KernelParam& p : params) {
      if (p.name != mem.name) continue;
      if (!load || mem.offset < 0 || mem.offset + bytes > p.bytes) return fail(s, "bad kernel parameter access");
      i.op = bytes == 8 ? Op::LdKParam64 : Op::LdKParam32;
      i.imm = p.offset + mem.offset;
      if (!dst(s, reg, i.d)) return false;
      code.push_back(i);
      return true;
    }
    // Other parameters are registers, so the access becomes a move between slots: a load copies
    // the parameter into the register, a store copies the register into the parameter.
    if (!is_param(mem.name) || mem.offset != 0) return fail(s, "unknown parameter " + mem.name);
    i.op = bytes == 8 ? Op::Mov64 : Op::Mov32;
    Operand p;
    p.name = mem.name;
    if (!dst(s, load ? reg : p, i.d) || !src(s, load ? p : reg, i.a)) return false;
    code.push_back(i);
    return true;
  }

  bool decode_all() {
    // Parameter accesses need the entry's parameter table first.
    if (f_.entry) {
      for (const ParamDecl& d : f_.params) {
        // Each parameter is aligned to its own size: a .u32 then a .u64 sit at offsets 0 and 8,
        // for 16 bytes in all.
        param_bytes = (param_bytes + d.bytes - 1) / d.bytes * d.bytes;
        params.push_back({d.name, param_bytes, d.bytes});
        param_bytes += d.bytes;
      }
    }
    for (const auto& [name, ab] : f_.shared) {
      // Shared variables are laid out in declaration order, each at the next multiple of its
      // alignment.
      shared_bytes = (shared_bytes + ab.first - 1) / ab.first * ab.first;
      shared_at_[name] = shared_bytes;
      shared_bytes += ab.second;
    }
    for (const Statement& s : f_.body) {
      const bool param = s.opcode.rfind("ld.param.", 0) == 0 || s.opcode.rfind("st.param.", 0) == 0;
      // ld.param and st.param go through param_access, everything else through one; each pushes
      // one Insn.
      if (!(param ? param_access(s) : one(s))) return false;
    }
    Insn end;
    // The closing Exit or Ret gives a label after the last statement, whose index is body.size(),
    // an instruction to land on, and ends a thread that runs off the end.
    end.op = f_.entry ? Op::Exit : Op::Ret;
    code.push_back(end);
    for (auto& [index, label] : target_of_) code[index].imm = static_cast<std::int64_t>(label);
    return true;
  }

 private:
  const Function& f_;
  std::string& error_;
  std::uint32_t next_slot_ = 0;
  std::map<std::uint64_t, std::uint32_t> const_slot_;
  std::map<std::string, unsigned> shared_at_;
  std::map<std::size_t, std::size_t> target_of_;  // instruction index -> statement index
};

// A decoded function before linking, with slots, lists and branch targets still local to it.
struct Decoded {
  const Function* f = nullptr;
  std::vector<Insn> code;
  std::vector<std::uint32_t> lists;
  std::map<std::string, std::uint32_t> regs;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> constants;
  std::uint32_t slots = 0;
  std::vector<std::string> callees;
};

// Appends function `fi` (and, recursively, its callees) to the kernel.
// Returns the code offset of its first instruction; `on_stack` refuses
// recursion, which the per-warp frames do not model.
bool link(const std::vector<Decoded>& all, std::size_t fi, KernelProgram& k, std::vector<bool>& on_stack,
          std::uint32_t& code_at, std::uint32_t& slot_base, std::string& error) {
  const Decoded& d = all[fi];
  if (on_stack[fi]) {
    error = "recursive call of " + d.f->name;
    return false;
  }
  on_stack[fi] = true;
  // This copy's slots come after all slots already in the kernel; every slot number in the copy is
  // shifted by base.
  const std::uint32_t base = k.slots;
  k.slots += d.slots;
  const std::uint32_t at = static_cast<std::uint32_t>(k.code.size());
  const std::uint32_t list_at = static_cast<std::uint32_t>(k.lists.size());
  for (auto [slot, value] : d.constants) k.constants.push_back({slot + base, value});
  for (std::uint32_t s : d.lists) k.lists.push_back(s + base);
  // Copies each instruction, shifting slots other than kNoSlot, list indexes and branch targets to
  // where this copy lands.
  for (Insn i : d.code) {
    for (std::uint32_t* s : {&i.guard, &i.d, &i.a, &i.b, &i.c})
      if (*s != kNoSlot) *s += base;
    i.list += list_at;
    if (i.op == Op::Bra) i.imm += at;
    k.code.push_back(i);
  }
  // Calls: link each callee after this function, then point the call at it.
  for (std::size_t n = at; n < k.code.size(); ++n) {
    if (k.code[n].op != Op::Call) continue;
    const std::string& callee = d.callees[static_cast<std::size_t>(k.code[n].imm)];
    std::size_t ci = all.size();
    // Only non-entry functions are candidates; when several share the name, the last one wins.
    for (std::size_t j = 0; j < all.size(); ++j)
      if (all[j].f->name == callee && !all[j].f->entry) ci = j;
    if (ci == all.size()) {
      error = "call of unknown function " + callee + " in " + d.f->name;
      return false;
    }
    const Function& cf = *all[ci].f;
    if (cf.params.size() != k.code[n].count) {
      error = "call of " + callee + " with the wrong argument count";
      return false;
    }
    // link places the callee's slots at the current k.slots, so callee_base is the base its copy
    // receives; each call links its own copy.
    std::uint32_t callee_at = 0, callee_base = k.slots;
    if (!link(all, ci, k, on_stack, callee_at, slot_base, error)) return false;
    Insn& call = k.code[n];
    // The list becomes: caller arguments, then the callee's parameter slots.
    const std::uint32_t args = call.list, count = call.count;
    call.list = static_cast<std::uint32_t>(k.lists.size());
    // The caller's argument slots are copied first, so the new list holds count arguments followed
    // by count parameter slots.
    for (std::uint32_t a = 0; a < count; ++a) k.lists.push_back(k.lists[args + a]);
    for (const ParamDecl& p : cf.params) k.lists.push_back(all[ci].regs.at(p.name) + callee_base);
    // regs.at finds the parameter and return slots because decode_module gives them slots before
    // decoding.
    call.b = cf.retval.empty() ? kNoSlot : all[ci].regs.at(cf.retval) + callee_base;
    if ((call.b == kNoSlot) != (call.c == kNoSlot)) {
      error = "call of " + callee + " disagrees on its return value";
      return false;
    }
    // imm now holds the code offset of the callee's first instruction.
    call.imm = callee_at;
  }
  // Cleared on the way out, so the same function may be called again from a sibling call site.
  on_stack[fi] = false;
  code_at = at;
  (void)slot_base;
  return true;
}

// Reconvergence points of the branches: immediate post-dominators over the
// basic blocks (Cooper, Harvey and Kennedy's iteration on the reverse
// graph), with one virtual exit after every exit and return.
void set_reconvergence_points(KernelProgram& k) {
  const std::uint32_t n = static_cast<std::uint32_t>(k.code.size());
  auto ends_block = [&](const Insn& i) { return i.op == Op::Bra || i.op == Op::Exit || i.op == Op::Ret; };
  // One extra entry so marking the instruction after the last one stays in range.
  std::vector<char> leader(n + 1, 0);
  leader[0] = 1;
  for (std::uint32_t pc = 0; pc < n; ++pc) {
    if (k.code[pc].op == Op::Bra) leader[static_cast<std::size_t>(k.code[pc].imm)] = 1;
    // The instruction after a branch, exit or return begins a new block.
    if (ends_block(k.code[pc])) leader[pc + 1] = 1;
  }
  std::vector<std::uint32_t> block_of(n), start;
  for (std::uint32_t pc = 0; pc < n; ++pc) {
    if (leader[pc]) start.push_back(pc);
    block_of[pc] = static_cast<std::uint32_t>(start.size() - 1);
  }
  const std::uint32_t nb = static_cast<std::uint32_t>(start.size()), exit = nb;
  std::vector<std::vector<std::uint32_t>> succ(nb + 1), pred(nb + 1);
  for (std::uint32_t b = 0; b < nb; ++b) {
    const std::uint32_t last = (b + 1 < nb ? start[b + 1] : n) - 1;
    const Insn& i = k.code[last];
    std::vector<std::uint32_t>& s = succ[b];
    if (i.op == Op::Bra) s.push_back(block_of[static_cast<std::size_t>(i.imm)]);
    if (i.op == Op::Exit || i.op == Op::Ret) s.push_back(exit);
    // A fall-through edge exists unless the block ends in an unguarded branch, exit or return; a
    // call does not end a block.
    if ((!ends_block(i) || i.guard != kNoSlot) && last + 1 < n) s.push_back(block_of[last + 1]);
    for (std::uint32_t t : s) pred[t].push_back(b);
  }
  // Reverse post-order of the reverse graph from the exit.
  std::vector<std::uint32_t> order, rank(nb + 1, UINT32_MAX);
  // Iterative depth-first search over predecessor edges; each stack entry keeps the index of the
  // next predecessor to visit.
  std::vector<std::pair<std::uint32_t, std::size_t>> stack = {{exit, 0}};
  std::vector<char> seen(nb + 1, 0);
  seen[exit] = 1;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next < pred[node].size()) {
      const std::uint32_t p = pred[node][next++];
      if (!seen[p]) {
        seen[p] = 1;
        stack.push_back({p, 0});
      }
    } else {
      order.push_back(node);
      stack.pop_back();
    }
  }
  std::reverse(order.begin(), order.end());
  // Blocks that cannot reach an exit are never visited; they keep rank and ipdom at UINT32_MAX and
  // are skipped below.
  for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  std::vector<std::uint32_t> ipdom(nb + 1, UINT32_MAX);
  ipdom[exit] = exit;
  // Walks both nodes up the post-dominator tree, raising whichever is later in the order, until
  // they meet.
  auto intersect = [&](std::uint32_t a, std::uint32_t b) {
    while (a != b) {
      while (rank[a] > rank[b]) a = ipdom[a];
      while (rank[b] > rank[a]) b = ipdom[b];
    }
    return a;
  };
  // Repeats until a full pass changes no ipdom, taking the nodes in the order computed above.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::uint32_t node : order) {
      if (node == exit) continue;
      std::uint32_t idom = UINT32_MAX;
      for (std::uint32_t s : succ[node]) {
        if (ipdom[s] == UINT32_MAX) continue;
        // Successors without a result yet are ignored; the first one found seeds idom.
        idom = idom == UINT32_MAX ? s : intersect(s, idom);
      }
      if (idom != ipdom[node]) {
        ipdom[node] = idom;
        changed = true;
      }
    }
  }
  for (std::uint32_t pc = 0; pc < n; ++pc) {
    Insn& i = k.code[pc];
    // Only guarded branches can split a warp, so only they get a reconvergence point.
    if (i.op != Op::Bra || i.guard == kNoSlot) continue;
    const std::uint32_t p = ipdom[block_of[pc]];
    // The point is the first instruction of the post-dominating block; when that is the virtual
    // exit or unknown, kNoSlot means the lanes meet only at the end. In an if/else diamond the
    // branch's rpc is the start of the join block.
    i.rpc = p == UINT32_MAX || p == exit ? kNoSlot : start[p];
  }
}

}  // namespace

// Returns nullptr when no kernel of that name was decoded.
const KernelProgram* ModuleProgram::find(std::string_view name) const {
  auto it = kernels.find(name);
  return it == kernels.end() ? nullptr : &it->second;
}

bool decode_module(std::string_view text, ModuleProgram& module, std::string& error) {
  // Both outputs are reset first; on failure error holds the first problem found.
  module = ModuleProgram{};
  error.clear();
  std::vector<Function> functions;
  if (!parse_functions(text, functions, error)) return false;
  std::vector<Decoded> decoded(functions.size());
  std::vector<KernelProgram> entries;
  // First pass: decode every function on its own; entries also get their KernelProgram header, in
  // function order.
  for (std::size_t n = 0; n < functions.size(); ++n) {
    const Function& f = functions[n];
    Decoder dec(f, error);
    // A function's own parameters are registers; make sure they have slots
    // even when the body never reads one.
    for (const ParamDecl& p : f.params)
      if (!f.entry) dec.slot(p.name);
    if (!f.retval.empty()) dec.slot(f.retval);
    if (!dec.decode_all()) return false;
    Decoded& d = decoded[n];
    // Points into functions, which lives until decode_module returns, as link needs it.
    d.f = &f;
    d.code = std::move(dec.code);
    d.lists = std::move(dec.lists);
    d.regs = std::move(dec.regs);
    d.constants = std::move(dec.constants);
    d.slots = dec.slots();
    d.callees = std::move(dec.callees);
    if (f.entry) {
      KernelProgram k;
      k.name = f.name;
      k.params = std::move(dec.params);
      k.param_bytes = dec.param_bytes;
      k.shared_bytes = dec.shared_bytes;
      entries.push_back(std::move(k));
    }
  }
  // Second pass: entries are visited in the same order as in the first pass, so e walks entries in
  // step.
  std::size_t e = 0;
  for (std::size_t n = 0; n < functions.size(); ++n) {
    if (!functions[n].entry) continue;
    KernelProgram& k = entries[e++];
    // Fresh for each entry, since each kernel gets its own copy of every function it calls.
    std::vector<bool> on_stack(functions.size(), false);
    std::uint32_t at = 0, base = 0;
    if (!link(decoded, n, k, on_stack, at, base, error)) return false;
    // Runs on the linked code, so the branches in each callee copy get their points too.
    set_reconvergence_points(k);
    module.kernels[k.name] = std::move(k);
  }
  return true;
}

}  // namespace simcuda::ptx
