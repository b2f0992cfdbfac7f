/* SPDX-License-Identifier: BSD-2-Clause */
/* get()'s document as Python objects, made from the decoded ACL. */
#include "objects.h"

#include <errno.h>
#include <string.h>

#include <iterator>
#include <string_view>

#include "json_words.h"
#include "json_writer.h"

using namespace json_words;

namespace {

// Always returns false, so a caller can fail in one statement. The reason is taken from errno,
// which a caller either sets itself just before or leaves as the failed call set it; EINVAL stands
// in for 0, so a failure never carries an err of 0.
bool
build_failed(doc_error &e)
{
	e.err = errno != 0 ? errno : EINVAL;
	return false;
}

} // namespace

bool
prepare_document(prepared_document &d, nfs4_name_source names, void *arg,
    doc_error &e)
{
	const nfs4_acl *acl = d.acl.get();
	// The struct may be used again for another file, as read_call does with its thread_local one.
	// Ids or names left from the last ACL would be paired with the wrong entries.
	d.ids.clear();
	d.who.clear();
	/* The writer's checks, in its order, with its errno values. */
	if (acl_is_trivial(acl, &d.trivial) != 0) {
		e.err = errno != 0 ? errno : EINVAL;
		return false;
	}
	// Cleared so that a look-up below that fails without setting errno is reported as EINVAL, not
	// with a stale code.
	errno = 0;
	if (acl->naces == 0) {
		errno = ENODATA;
		return build_failed(e);
	}
	const bool numeric = (d.options & FMT_NUMERIC) != 0;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		// Entries that are not ACE_TAG_ID keep -1, and still get a slot in ids, so that ids[i]
		// belongs to entry i.
		int32_t id = -1;
		if (ace->tag == ACE_TAG_ID) {
			if (numeric) {
				if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
					return build_failed(e);
			} else {
				char name[NFS4_WHO_BUFSIZE];
				if (acl_nfs4_get_who_from(ace, &id, name,
				        sizeof(name), names, arg) != 0)
					return build_failed(e);
				if (!json_text_valid(name)) {
					errno = EINVAL;
					return build_failed(e);
				}
				// The terminating NUL is kept as the separator: "bob" and "staff" take 4 + 6 = 10
				// bytes. document_object steps through them by the same count.
				d.who.append(name, strlen(name) + 1);
			}
		} else if (ace->tag > ACE_TAG_EVERYONE) {
			// entry_object uses the tag as an index into special without checking it, so a larger
			// one has to be stopped here.
			errno = EINVAL;
			return build_failed(e);
		}
		// The types array has ACE_TYPE_ALARM + 1 slots and is indexed by this value later, again
		// without a check.
		if (ace->type > ACE_TYPE_ALARM) {
			errno = EINVAL;
			return build_failed(e);
		}
		d.ids.push_back(id);
	}
	// Comes after the entries, so a bad entry is reported ahead of a bad path. The caller must
	// have set d.path.
	if (!json_text_valid(d.path)) {
		e.err = EILSEQ;
		e.why = "JSON cannot carry a path that is not valid UTF-8";
		return false;
	}
	return true;
}

namespace {

/* A dict with room for n keys, which the writer's documents fill in full. */
PyObject *
new_dict(Py_ssize_t n)
{
#if PY_VERSION_HEX < 0x030D0000
	// The size is only a hint; the dict grows as needed on either branch.
	return _PyDict_NewPresized(n);
#else
	(void)n;
	return PyDict_New();
#endif
}

/*
 * The boolean objects of one vocabulary table, one for each combination
 * of its rows, made on first use and copied out (a copy of a small dict
 * costs less than filling one).  Only touched with the GIL held.
 */
class bool_objects {
public:
	// Copies the bits and makes its own key objects, so the table need not outlive the call;
	// vocabulary passes one that belongs to a temporary.
	bool_objects(const flag_desc *table, const bit_key *keys)
	{
		while (table[rows_].letter != 0 && rows_ < MAX_ROWS)
			rows_++;
		for (size_t r = 0; r < rows_; r++) {
			bits_[r] = table[r].bits;
			keys_[r] = PyUnicode_InternFromString(
			    key_of(keys, table[r].bits));
		}
		made_.assign(size_t{1} << rows_, nullptr);
	}

	/* A new dict of the rows that set holds. */
	PyObject *get(uint32_t set)
	{
		// Bit r of combo says whether set has a bit of row r. With rows of bits 1, 4 and 16, a set
		// of 20 matches rows 1 and 2 and gives combo 2 + 4 = 6. Bits that no row names are
		// ignored.
		size_t combo = 0;
		for (size_t r = 0; r < rows_; r++)
			combo |= size_t{(set & bits_[r]) != 0} << r;
		// A reference to the slot, so that the assignment below fills the table. It is stored only
		// once all rows are in; after a failure the slot stays null and the next call tries again.
		PyObject *&proto = made_[combo];
		if (proto == nullptr) {
			PyObject *d = new_dict(static_cast<Py_ssize_t>(rows_));
			if (d == nullptr)
				return nullptr;
			for (size_t r = 0; r < rows_; r++) {
				if (keys_[r] == nullptr ||
				    PyDict_SetItem(d, keys_[r],
				        (combo >> r) & 1 ? Py_True :
				                           Py_False) != 0) {
					Py_DECREF(d);
					return nullptr;
				}
			}
			proto = d;
		}
		// The caller gets a copy because Python code may change its dict, and the prototype serves
		// later documents too.
		return PyDict_Copy(proto);
	}

private:
	/* Fourteen permissions: a table of 16384 pointers at most. */
	static constexpr size_t MAX_ROWS = 16;
	size_t rows_ = 0;
	uint32_t bits_[MAX_ROWS] = {};
	PyObject *keys_[MAX_ROWS] = {};
	std::vector<PyObject *> made_;
};

/* The aclflag table as a flag_desc one, for bool_objects. */
struct aclflag_rows {
	aclflag_rows()
	{
		size_t n = 0;
		// Stops at 8 rows to leave the ninth for the terminator. The letter 'x' only has to be
		// nonzero, since bool_objects takes a zero letter as the end.
		for (const aclflag_desc *row = aclflag_table;
		     row->flag != 0 && n < 8; row++, n++)
			rows[n] = {row->flag, key_of(aclflag_keys, row->flag),
			    'x'};
		rows[n] = {0, nullptr, 0};
	}
	flag_desc rows[9];
};

template <size_t N> struct word_set {
	explicit word_set(const char *const (&words)[N])
	{
		for (size_t i = 0; i < N; i++)
			obj[i] = PyUnicode_InternFromString(words[i]);
	}
	PyObject *obj[N];
};

/*
 * Every constant of a document, made once, as interned strings; never
 * freed (the interpreter may be gone when the program ends).
 */
struct vocabulary {
	vocabulary() :
	    perms(perm_table, perm_keys), flags(flag_table, flag_keys),
	    acl_flags(aclflag_rows().rows, aclflag_keys)
	{
		auto s = [](const char *w) {
			return PyUnicode_InternFromString(w);
		};
		acl = s(key_acl);
		nfs41_flags = s(key_nfs41_flags);
		trivial = s(key_trivial);
		uid = s(key_uid);
		gid = s(key_gid);
		path = s(key_path);
		tag = s(key_tag);
		who = s(key_who);
		id = s(key_id);
		perms_key = s(key_perms);
		flags_key = s(key_flags);
		type = s(key_type);
		basic = s(key_basic);
		// PyUnicode_InternFromString needs a C string, so a null table entry is replaced; the slot
		// must also be non-null for complete() to pass.
		for (size_t i = 0; i < 4; i++)
			special[i] = s(ace_special_words[i] != nullptr ?
			        ace_special_words[i] :
			        "");
		named[0] = s(named_user_tag);
		named[1] = s(named_group_tag);
		for (size_t i = 0; i <= ACE_TYPE_ALARM; i++)
			types[i] = s(type_words[i]);
		for (size_t i = 0; i < std::size(perm_summaries); i++)
			perm_words[i] = s(perm_summaries[i].word);
		for (size_t i = 0; i < std::size(flag_summaries); i++)
			flag_words[i] = s(flag_summaries[i].word);
		// A string that could not be made has left a null pointer, which complete() finds. The
		// pending exception is dropped here and words() raises a MemoryError in its place.
		PyErr_Clear();
	}

	bool complete() const
	{
		for (PyObject *o :
		    {acl, nfs41_flags, trivial, uid, gid, path, tag, who, id,
		        perms_key, flags_key, type, basic, named[0], named[1]})
			if (o == nullptr)
				return false;
		for (PyObject *o : special)
			if (o == nullptr)
				return false;
		for (PyObject *o : types)
			if (o == nullptr)
				return false;
		for (PyObject *o : perm_words)
			if (o == nullptr)
				return false;
		for (PyObject *o : flag_words)
			if (o == nullptr)
				return false;
		return true;
	}

	PyObject *acl, *nfs41_flags, *trivial, *uid, *gid, *path;
	PyObject *tag, *who, *id, *perms_key, *flags_key, *type, *basic;
	PyObject *special[4];
	PyObject *named[2]; /* USER, GROUP */
	PyObject *types[ACE_TYPE_ALARM + 1];
	PyObject *perm_words[std::size(perm_summaries)];
	PyObject *flag_words[std::size(flag_summaries)];
	bool_objects perms, flags, acl_flags;
};

vocabulary *
words()
{
	/* Made with the GIL held, so by one thread. */
	static vocabulary *v = nullptr;
	// Remembers a passed check, so that complete() does not go over the strings again for each
	// document.
	static bool whole = false;
	if (v == nullptr)
		v = new vocabulary;
	if (!whole && !(whole = v->complete())) {
		PyErr_NoMemory();
		return nullptr;
	}
	return v;
}

/* d[key] = value, taking value's reference; false with an exception. */
bool
put(PyObject *d, PyObject *key, PyObject *value)
{
	// Lets callers nest the call that makes the value: if that failed, its exception is left as it
	// is.
	if (value == nullptr)
		return false;
	int r = PyDict_SetItem(d, key, value);
	// PyDict_SetItem takes a reference of its own, so ours is dropped whether it worked or not.
	Py_DECREF(value);
	return r == 0;
}

/* {"BASIC": word} */
PyObject *
summary_object(const vocabulary &w, PyObject *word)
{
	PyObject *d = PyDict_New();
	if (d != nullptr && PyDict_SetItem(d, w.basic, word) != 0)
		Py_CLEAR(d);
	return d;
}

template <size_t N>
PyObject *
bits_object(const vocabulary &w, uint32_t bits, bool verbose,
    const summary (&sums)[N], PyObject *const (&sum_words)[N],
    bool_objects &table)
{
	// Only an exact match gets the one-word form; one bit more or less than a summary falls
	// through to the booleans.
	if (!verbose)
		for (size_t i = 0; i < N; i++)
			if (bits == sums[i].bits)
				return summary_object(w, sum_words[i]);
	return table.get(bits);
}

// Returns a new reference, or null after the first step that fails. Keys go in in document order,
// as a dict keeps it. The vocabulary's own objects are set directly, while new ones go through
// put(), which gives up their reference. A null who leaves that key out, making five keys instead
// of six.
PyObject *
entry_object(vocabulary &w, const nfs4_ace *ace, int32_t id, const char *who,
    bool verbose)
{
	const bool named = ace->tag == ACE_TAG_ID;
	PyObject *e = new_dict(who != nullptr ? 6 : 5);
	if (e == nullptr)
		return nullptr;
	PyObject *tag = named ?
	    w.named[(ace->flags & ACE_FLAG_IDENTIFIER_GROUP) != 0] :
	    w.special[ace->tag];
	bool ok = PyDict_SetItem(e, w.tag, tag) == 0 &&
	    (who == nullptr ||
	        put(e, w.who,
	            PyUnicode_DecodeUTF8(who,
	                static_cast<Py_ssize_t>(strlen(who)), nullptr))) &&
	    put(e, w.id, PyLong_FromLong(id)) &&
	    put(e, w.perms_key,
	        bits_object(w, ace->access_mask, verbose, perm_summaries,
	            w.perm_words, w.perms)) &&
	    put(e, w.flags_key,
	        bits_object(w, ace->flags & ACE_FLAG_SHOWN, verbose,
	            flag_summaries, w.flag_words, w.flags)) &&
	    PyDict_SetItem(e, w.type, w.types[ace->type]) == 0;
	if (!ok)
		Py_CLEAR(e);
	return e;
}

} // namespace

// Needs the GIL, and a prepare_document() that succeeded on the same d with the same options: ids
// and who are matched to the entries by order alone, and tags and types are not checked again.
PyObject *
document_object(const prepared_document &d)
{
	vocabulary *w = words();
	if (w == nullptr)
		return nullptr;
	const nfs4_acl *acl = d.acl.get();
	const bool numeric = (d.options & FMT_NUMERIC) != 0;
	const bool verbose = (d.options & FMT_VERBOSE) != 0;
	PyObject *list = PyList_New(static_cast<Py_ssize_t>(d.ids.size()));
	if (list == nullptr)
		return nullptr;
	const char *who = d.who.data();
	Py_ssize_t i = 0;
	for (nfs4_ace *ace = nfs4_acl_first(acl);
	     ace != nullptr && i < PyList_GET_SIZE(list);
	     nfs4_acl_next(&ace), i++) {
		const char *name = nullptr;
		// Must be the same condition under which prepare_document() stored a name, or the later
		// entries would get each other's names.
		if (ace->tag == ACE_TAG_ID && !numeric) {
			name = who;
			who += strlen(who) + 1;
		}
		PyObject *e = entry_object(*w, ace, d.ids[i], name, verbose);
		if (e == nullptr) {
			// Frees the entries already stored as well; slots not yet filled are null, which a
			// list allows when it is freed.
			Py_DECREF(list);
			return nullptr;
		}
		// Takes over the reference to e, so there is nothing to release after it.
		PyList_SET_ITEM(list, i, e);
	}
	PyObject *doc = new_dict(6);
	if (doc == nullptr) {
		Py_DECREF(list);
		return nullptr;
	}
	/* Ids are unsigned on the wire, as the writer widens them. */
	bool ok = put(doc, w->acl, list) &&
	    put(doc, w->nfs41_flags, w->acl_flags.get(acl->acl_flags)) &&
	    PyDict_SetItem(doc, w->trivial, d.trivial ? Py_True : Py_False) ==
	        0 &&
	    put(doc, w->uid,
	        PyLong_FromUnsignedLong(static_cast<uint32_t>(d.st.st_uid))) &&
	    put(doc, w->gid,
	        PyLong_FromUnsignedLong(static_cast<uint32_t>(d.st.st_gid))) &&
	    put(doc, w->path,
	        PyUnicode_DecodeUTF8(d.path,
	            static_cast<Py_ssize_t>(strlen(d.path)), nullptr));
	// Only doc is left to drop: put() has used up the list's reference even when it failed.
	if (!ok)
		Py_CLEAR(doc);
	return doc;
}
