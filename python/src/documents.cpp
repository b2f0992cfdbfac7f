/* SPDX-License-Identifier: BSD-2-Clause */
/* Documents: the command's writer, and its text turned into Python values. */
#include "documents.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <vector>

#include "json_writer.h"
#include "v4acl.hpp"

// Decodes a stored ACL value, has the JSON writer append its report to the caller's buffer, and
// parses such text into Python objects. While a value is decoded, a sink of the calling thread
// collects the library's messages, and a failure comes back as an errno and a text in doc_error.
// Two name sources answer the writer's questions about ids, one from a map of its own walk, the
// other from a map shared by the threads under a mutex. The parser descends recursively through
// the text and draws on two process-wide caches, so it needs the GIL, while the steps before it
// touch no Python object.
message_capture::message_capture()
{
	old_ = nfs4_get_message_sink(&old_arg_);
	nfs4_set_message_sink(keep, this);
}

message_capture::~message_capture()
{
	// Each capture puts back the sink it replaced, so nested captures must end in reverse order,
	// and in the thread that began them.
	nfs4_set_message_sink(old_, old_arg_);
}

void
message_capture::keep(void *arg, const char *message)
{
	auto *self = static_cast<message_capture *>(arg);
	if (self->first_.empty())
		self->first_.assign(message);
}

const char *
walk_names::lookup(void *arg, uint32_t id, bool group)
{
	auto *self = static_cast<walk_names *>(arg);
	// Bit 32 tells groups from users: user 100 has the key 100, group 100 the key 4294967396.
	const uint64_t key = (uint64_t{group} << 32) | id;
	auto it = self->names_.find(key);
	if (it != self->names_.end())
		return it->second ? it->second->c_str() : nullptr;
	char *name = nullptr;
	int r = acl_nfs4_lookup_name(id, group, &name);
	/* A failed look-up is not remembered, as in the command. */
	if (r < 0)
		return nullptr;
	v4acl::malloc_ptr<char> owned(name);
	/* Bounded: a walk over many owners starts afresh now and then. */
	if (self->names_.size() >= 4096)
		self->names_.clear();
	auto &slot = self->names_[key];
	// Any other result that is not a failure leaves the slot empty, which remembers that the id
	// has no name and spares the next look-up.
	if (r == 1)
		slot = std::string(name);
	// The pointer leads into the map's own string. It survives the map's growth but not the clear
	// above, so a later look-up can end its life.
	return slot ? slot->c_str() : nullptr;
}

const char *
recent_names(void *, uint32_t id, bool group)
{
	struct known {
		std::optional<std::string> name;
		long at;
	};
	static std::mutex mutex;
	// Never destroyed, so that a thread still running while the program exits does not meet a dead
	// map.
	static auto *names = new std::unordered_map<uint64_t, known>;
	/* What the writer reads stays this thread's until its next call. */
	thread_local std::string kept;
	const uint64_t key = (uint64_t{group} << 32) | id;
	struct timespec ts;
	// A monotonic clock, so that setting the system time neither prolongs nor shortens an entry's
	// life. Only whole seconds are compared: a name stored at 10.9 is looked up again from 11.0
	// on.
	clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = names->find(key);
		if (it != names->end() && ts.tv_sec - it->second.at < 1) {
			if (!it->second.name)
				return nullptr;
			// Copied while the lock is held, because another thread may clear the map or replace
			// the entry as soon as it is released.
			kept = *it->second.name;
			return kept.c_str();
		}
	}
	char *name = nullptr;
	// Looked up without the lock, so a slow answer does not hold up other threads. Two threads may
	// ask for the same id at once; the later one's answer stays.
	int r = acl_nfs4_lookup_name(id, group, &name);
	if (r < 0)
		return nullptr;
	v4acl::malloc_ptr<char> owned(name);
	known k{r == 1 ? std::optional<std::string>(name) : std::nullopt,
	    ts.tv_sec};
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (names->size() >= 4096)
			names->clear();
		(*names)[key] = k;
	}
	if (!k.name)
		return nullptr;
	kept = *k.name;
	return kept.c_str();
}

namespace {

bool
step_error(json_step step, doc_error &e)
{
	switch (step) {
	case json_step::done:
		return true;
	case json_step::build:
		// Only this case reads errno, so the callers set it to 0 before the writer runs; if it is
		// still 0, EINVAL stands in.
		e.err = errno != 0 ? errno : EINVAL;
		break;
	case json_step::path:
		e.err = EILSEQ;
		e.why = "JSON cannot carry a path that is not valid UTF-8";
		break;
	default:
		e.err = ENOMEM;
		break;
	}
	return false;
}

} // namespace

bool
decode_value(const void *value, size_t len, const struct stat &st,
    v4acl::acl_ptr &acl, doc_error &e)
{
	message_capture messages;
	errno = 0;
	acl.reset(acl_nfs4_xattr_load(value, static_cast<uint32_t>(len),
	    S_ISDIR(st.st_mode)));
	if (!acl) {
		/*
		 * The decoder fails a length word beyond the records as the
		 * XDR layer does, with ENOMEM: every failure is the value's.
		 */
		e.err = EINVAL;
		e.why = "the stored ACL is not valid";
		if (!messages.first().empty())
			e.why += ": " + messages.first();
		return false;
	}
	return true;
}

bool
write_document(output_buffer &out, const void *value, size_t len,
    const struct stat &st, const char *path, int options,
    nfs4_name_source names, void *arg, doc_error &e)
{
	v4acl::acl_ptr acl;
	// The writer runs only when decoding succeeded, so a value that does not decode adds nothing
	// to out.
	return decode_value(value, len, st, acl, e) &&
	    write_acl_report(out, acl.get(), st, path, options, names, arg, e);
}

bool
write_acl_report(output_buffer &out, const nfs4_acl *acl, const struct stat &st,
    const char *path, int options, nfs4_name_source names, void *arg,
    doc_error &e)
{
	int trivial;
	if (acl_is_trivial(acl, &trivial) != 0) {
		e.err = errno != 0 ? errno : EINVAL;
		return false;
	}
	errno = 0;
	return step_error(json_write_report(out, acl, trivial, st, path,
	                      options, names, arg),
	    e);
}

bool
write_acl_document(output_buffer &out, const nfs4_acl *acl, int options,
    doc_error &e)
{
	message_capture messages;
	// No file stands behind this ACL: the zeroed status, the empty path and the trivial mark of 0
	// only fill the writer's parameters.
	struct stat st {};
	errno = 0;
	return step_error(json_write_report(out, acl, 0, st, "", options), e);
}

/* --- JSON text to Python ------------------------------------------------- */

namespace {

/*
 * Most strings of a document are words (keys, tags, types, summary
 * words, names), and most objects the same few permission and flag
 * objects: both are made once and shared (strings) or copied (the flat
 * objects, which is cheaper than building them).  Only touched with the
 * GIL held.
 */
class object_cache {
public:
	/* A new reference to the cached object of text, or null. */
	PyObject *find(std::string_view text)
	{
		auto it = map_.find(text);
		if (it == map_.end())
			return nullptr;
		Py_INCREF(it->second);
		return it->second;
	}
	/* Keeps a reference of its own to obj. */
	void add(std::string_view text, PyObject *obj)
	{
		// A full cache is emptied whole. Objects still in use elsewhere live on through their
		// holders' own references.
		if (map_.size() >= LIMIT)
			clear();
		Py_INCREF(obj);
		// The text must not be in the map yet: emplace would keep the old entry and the reference
		// just taken would never be released. Both callers add only after find has missed.
		map_.emplace(std::string(text), obj);
	}

private:
	static constexpr size_t LIMIT = 4096;
	// Lets the map be searched by string_view, without building a std::string for each look-up.
	struct hash {
		using is_transparent = void;
		size_t operator()(std::string_view s) const
		{
			return std::hash<std::string_view>()(s);
		}
	};
	void clear()
	{
		for (auto &kv : map_)
			Py_DECREF(kv.second);
		map_.clear();
	}
	std::unordered_map<std::string, PyObject *, hash, std::equal_to<>> map_;
};

object_cache &
strings()
{
	/* Never destroyed: the interpreter may be gone by then. */
	static auto *cache = new object_cache;
	return *cache;
}

object_cache &
flat_objects()
{
	static auto *cache = new object_cache;
	return *cache;
}

// In bytes. Longer strings are made anew each time, so that they do not fill the cache.
constexpr size_t WORD_MAX = 64;

// Each parsing method returns a new reference with p_ just past the value, or null with a Python
// exception set. After a null the position means nothing and parsing must stop.
class parser {
public:
	explicit parser(std::string_view text) :
	    p_(text.data()), end_(text.data() + text.size())
	{
	}

	PyObject *document()
	{
		PyObject *v = value();
		skip_blank();
		if (v != nullptr && p_ != end_) {
			Py_DECREF(v);
			return bad();
		}
		return v;
	}

private:
	PyObject *bad()
	{
		PyErr_SetString(PyExc_RuntimeError,
		    "v4acl: the report's JSON text did not parse");
		return nullptr;
	}

	void skip_blank()
	{
		while (p_ < end_ &&
		    (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r'))
			p_++;
	}

	bool take(char c)
	{
		skip_blank();
		if (p_ < end_ && *p_ == c) {
			p_++;
			return true;
		}
		return false;
	}

	bool literal(std::string_view word)
	{
		// The length is tested first, so the comparison stays within the text. Only the prefix
		// counts: "truex" gives true and leaves the x for the caller to refuse.
		if (static_cast<size_t>(end_ - p_) < word.size() ||
		    std::string_view(p_, word.size()) != word)
			return false;
		p_ += word.size();
		return true;
	}

	PyObject *value()
	{
		skip_blank();
		if (p_ == end_)
			return bad();
		switch (*p_) {
		case '{':
			return object();
		case '[':
			return array();
		case '"':
			return string();
		case 't':
			if (literal("true"))
				Py_RETURN_TRUE;
			return bad();
		case 'f':
			if (literal("false"))
				Py_RETURN_FALSE;
			return bad();
		case 'n':
			if (literal("null"))
				Py_RETURN_NONE;
			return bad();
		default:
			return number();
		}
	}

	PyObject *number()
	{
		const char *start = p_;
		if (p_ < end_ && *p_ == '-')
			p_++;
		while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
			p_++;
		/* The writer writes integers only. */
		if (p_ == start || (p_ == start + 1 && *start == '-'))
			return bad();
		/* Ids and owners fit in 64 bits; their digits are few. */
		if (p_ - start > 18)
			return PyLong_FromString(std::string(start, p_).c_str(),
			    nullptr, 10);
		// At most 18 characters come here, so v stays below 10^18 and cannot overflow. "-42"
		// starts at the 4, gives 4, then 42, and is negated at the end.
		long long v = 0;
		for (const char *q = *start == '-' ? start + 1 : start; q < p_;
		     q++)
			v = v * 10 + (*q - '0');
		return PyLong_FromLongLong(*start == '-' ? -v : v);
	}

	/* The end of the string that starts at p (a '"'), past its quote. */
	const char *string_end(const char *p, bool &escaped) const
	{
		escaped = false;
		for (p++; p < end_; p++) {
			if (*p == '\\') {
				escaped = true;
				// The byte after a backslash is skipped unseen, so an escaped quote does not end
				// the string, and a pair of backslashes does not hide the quote behind it.
				p++;
			} else if (*p == '"') {
				return p + 1;
			}
		}
		return nullptr;
	}

	PyObject *string()
	{
		bool escaped;
		const char *stop = string_end(p_, escaped);
		if (stop == nullptr)
			return bad();
		// The span from p_ to stop counts both quotes: a two-letter word spans 4 bytes and leaves
		// 2.
		std::string_view raw(p_ + 1,
		    static_cast<size_t>(stop - p_ - 2));
		p_ = stop;
		if (!escaped) {
			if (raw.size() > WORD_MAX)
				return PyUnicode_DecodeUTF8(raw.data(),
				    static_cast<Py_ssize_t>(raw.size()),
				    nullptr);
			if (PyObject *s = strings().find(raw))
				return s;
			PyObject *s = PyUnicode_DecodeUTF8(raw.data(),
			    static_cast<Py_ssize_t>(raw.size()), nullptr);
			if (s != nullptr) {
				// Interning may replace s by an equal string that already exists, so it must come
				// before the cache takes its reference.
				PyUnicode_InternInPlace(&s);
				strings().add(raw, s);
			}
			return s;
		}
		std::string text;
		text.reserve(raw.size());
		for (size_t i = 0; i < raw.size(); i++) {
			char c = raw[i];
			if (c != '\\') {
				text.push_back(c);
				continue;
			}
			if (++i == raw.size())
				return bad();
			switch (raw[i]) {
			case 'b':
				text.push_back('\b');
				break;
			case 'f':
				text.push_back('\f');
				break;
			case 'n':
				text.push_back('\n');
				break;
			case 'r':
				text.push_back('\r');
				break;
			case 't':
				text.push_back('\t');
				break;
			case 'u': {
				/* The writer escapes control characters only. */
				if (raw.size() - i < 5)
					return bad();
				// Each digit shifts in four bits: 001F goes through 0, 0 and 1 to 31. A value
				// below 0x80 is a single UTF-8 byte and can be appended as it is.
				unsigned cp = 0;
				for (size_t k = 1; k <= 4; k++) {
					char h = raw[i + k];
					cp <<= 4;
					if (h >= '0' && h <= '9')
						cp |= h - '0';
					else if (h >= 'A' && h <= 'F')
						cp |= h - 'A' + 10;
					else if (h >= 'a' && h <= 'f')
						cp |= h - 'a' + 10;
					else
						return bad();
				}
				if (cp >= 0x80)
					return bad();
				text.push_back(static_cast<char>(cp));
				// Stops on the last digit; the loop's own step moves past it.
				i += 4;
				break;
			}
			default:
				// A quote, backslash or slash stands for itself, and so does any other character
				// not listed above.
				text.push_back(raw[i]);
			}
		}
		return PyUnicode_DecodeUTF8(text.data(),
		    static_cast<Py_ssize_t>(text.size()), nullptr);
	}

	/* The text of the object at p_ when it holds no object or array. */
	std::string_view flat_object() const
	{
		for (const char *p = p_ + 1; p < end_; p++) {
			if (*p == '"') {
				bool escaped;
				p = string_end(p, escaped);
				if (p == nullptr)
					return {};
				// Back onto the closing quote, since the loop steps forward again. Braces within
				// strings are thus passed over, and the first one outside them ends the object.
				p--;
			} else if (*p == '{' || *p == '[') {
				return {};
			} else if (*p == '}') {
				return {p_, static_cast<size_t>(p + 1 - p_)};
			}
		}
		return {};
	}

	PyObject *object()
	{
		std::string_view flat = flat_object();
		if (!flat.empty()) {
			if (PyObject *cached = flat_objects().find(flat)) {
				// The caller gets a dict of its own to change. A shallow copy is enough, since a
				// flat object's values are strings, numbers, booleans or None, none of which can
				// change.
				PyObject *copy = PyDict_Copy(cached);
				Py_DECREF(cached);
				p_ += flat.size();
				return copy;
			}
		}
		p_++;
		PyObject *dict = PyDict_New();
		if (dict == nullptr)
			return nullptr;
		if (!take('}')) {
			do {
				skip_blank();
				if (p_ == end_ || *p_ != '"') {
					Py_DECREF(dict);
					return bad();
				}
				PyObject *key = string();
				if (key == nullptr || !take(':')) {
					Py_XDECREF(key);
					Py_DECREF(dict);
					return key == nullptr ? nullptr : bad();
				}
				PyObject *v = value();
				int r = v == nullptr ?
				    -1 :
				    PyDict_SetItem(dict, key, v);
				// PyDict_SetItem takes references of its own, so both are released here whether it
				// worked or not. A repeated key keeps its last value.
				Py_DECREF(key);
				Py_XDECREF(v);
				if (r != 0) {
					Py_DECREF(dict);
					return nullptr;
				}
			} while (take(','));
			if (!take('}')) {
				Py_DECREF(dict);
				return bad();
			}
		}
		if (!flat.empty()) {
			/* The cache keeps a copy that no caller can change. */
			PyObject *copy = PyDict_Copy(dict);
			if (copy == nullptr) {
				Py_DECREF(dict);
				return nullptr;
			}
			// Reached only once the whole object has parsed, so text that fails is never cached.
			// The key is the exact text: the same members with other blanks make another entry.
			flat_objects().add(flat, copy);
			Py_DECREF(copy);
		}
		return dict;
	}

	PyObject *array()
	{
		p_++;
		std::vector<PyObject *> items;
		// Releases the values gathered so far; each failure before the list is filled must pass
		// through it.
		auto drop = [&items]() {
			for (PyObject *o : items)
				Py_DECREF(o);
			return nullptr;
		};
		if (!take(']')) {
			do {
				PyObject *v = value();
				if (v == nullptr)
					return drop();
				items.push_back(v);
			} while (take(','));
			if (!take(']')) {
				drop();
				return bad();
			}
		}
		PyObject *list =
		    PyList_New(static_cast<Py_ssize_t>(items.size()));
		if (list == nullptr)
			return drop();
		// PyList_SET_ITEM takes over each reference, so the items must not be released afterwards.
		for (size_t i = 0; i < items.size(); i++)
			PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i),
			    items[i]);
		return list;
	}

	const char *p_;
	const char *end_;
};

} // namespace

PyObject *
json_to_python(std::string_view text)
{
	// The parser only points into text, which must stay unchanged during the call; the result
	// holds copies and does not need it later.
	return parser(text).document();
}
