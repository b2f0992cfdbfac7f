/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * v4acl._v4acl: libv4acl for Python.  The documents are getnfs4acl -j's:
 * get() and walk() make their objects straight from the decoded ACL
 * (objects.cpp), the rest has the command's writer write them; changes go
 * through setnfs4acl's checks and its one write path.  The GIL is let go
 * around the system calls, decoding and name look-ups; the library's
 * messages are taken per thread and become exception texts.
 * v4acl/__init__.py holds the documented surface.
 */
#include <pybind11/pybind11.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "commit.h"
#include "documents.h"
#include "getnfs4acl/walk.h"
#include "objects.h"
#include "operations.h"
#include "restore_report.h"
#include "target.h"
#include "v4acl.h"
#include "v4acl.hpp"

namespace py = pybind11;

namespace {

/* What a function was given to name a file: a path or a descriptor. */
struct file_arg {
	bool is_fd = false;
	int fd = -1;
	std::string path;    /* the bytes of the path, or /dev/fd/N */
	bool bytes = false;  /* given as bytes: paths go back as bytes */
	py::object filename; /* for OSError: os.fspath of it, or the fd */
};

/* false with a Python exception set. */
bool
convert(PyObject *obj, file_arg &a)
{
	if (PyLong_Check(obj) && !PyBool_Check(obj)) {
		int overflow = 0;
		long fd = PyLong_AsLongAndOverflow(obj, &overflow);
		if (overflow != 0 || fd < 0 || fd > INT32_MAX) {
			if (!PyErr_Occurred())
				PyErr_SetString(PyExc_ValueError,
				    "fd is not a valid file descriptor number");
			return false;
		}
		a.is_fd = true;
		a.fd = static_cast<int>(fd);
		a.path = "/dev/fd/" + std::to_string(fd);
		a.filename = py::reinterpret_borrow<py::object>(obj);
		return true;
	}
	PyObject *fspath = PyOS_FSPath(obj);
	if (fspath == nullptr)
		return false;
	a.filename = py::reinterpret_steal<py::object>(fspath);
	a.bytes = PyBytes_Check(fspath);
	PyObject *encoded = nullptr;
	if (!PyUnicode_FSConverter(fspath, &encoded))
		return false;
	a.path.assign(PyBytes_AS_STRING(encoded),
	    static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
	Py_DECREF(encoded);
	return true;
}

file_arg
convert(const py::handle &obj)
{
	file_arg a;
	if (!convert(obj.ptr(), a))
		throw py::error_already_set();
	return a;
}

std::string
reason(const doc_error &e)
{
	return e.why.empty() ? std::string(strerror(e.err)) : e.why;
}

/* OSError(errno, text, filename), as the os module makes them. */
PyObject *
os_error(const doc_error &e, PyObject *filename)
{
	return PyObject_CallFunction(PyExc_OSError, "isO", e.err,
	    reason(e).c_str(), filename != nullptr ? filename : Py_None);
}

[[noreturn]] void
raise_os(const doc_error &e, const py::object &filename)
{
	PyObject *exc = os_error(e, filename.ptr());
	if (exc != nullptr) {
		PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)),
		    exc);
		Py_DECREF(exc);
	}
	throw py::error_already_set();
}

[[noreturn]] void
raise_value(const std::string &why)
{
	throw py::value_error(why);
}

int
format_options(bool numeric, bool verbose)
{
	return (numeric ? FMT_NUMERIC : 0) | (verbose ? FMT_VERBOSE : 0);
}

/* Buffers for the documents of a thread. */
output_buffer &
thread_buffer()
{
	thread_local output_buffer out;
	return out;
}

/*
 * The document of one file into out, value and status through one
 * descriptor; no GIL.
 */
bool
read_document(int dirfd, const char *name, int flags, const char *shown,
    int options, nfs4_name_source names, void *arg, output_buffer &out,
    doc_error &e)
{
	void *value;
	size_t len;
	struct stat st;
	if (acl_nfs4_get_valueat(dirfd, name, flags, &value, &len, &st) != 0) {
		e.err = errno;
		return false;
	}
	v4acl::malloc_ptr<void> owned(value);
	out.len = 0;
	return write_document(out, value, len, st, shown, options, names, arg,
	    e);
}

/*
 * The document of the file at path, followed if a link.  The library's
 * own read, the command's for its operands (a regular file or directory
 * opened for reading, the status and value through that descriptor), is
 * the quick one; it does not tell a file's failure from a bad value, so
 * a failure is read again to be told apart.  No GIL.
 */
bool
read_path_document(const char *path, int options, nfs4_name_source names,
    void *arg, output_buffer &out, doc_error &e)
{
	struct stat st;
	v4acl::acl_ptr acl;
	{
		message_capture messages;
		acl.reset(acl_nfs4_get_file_stat(path, &st));
	}
	if (!acl)
		return read_document(AT_FDCWD, path, 0, path, options, names,
		    arg, out, e);
	out.len = 0;
	return write_acl_report(out, acl.get(), st, path, options, names, arg,
	    e);
}

/*
 * The ACL and status of one file, value and status through one
 * descriptor, for get(); no GIL.
 */
bool
read_valueat(int dirfd, const char *name, int flags, prepared_document &d,
    doc_error &e)
{
	void *value;
	size_t len;
	if (acl_nfs4_get_valueat(dirfd, name, flags, &value, &len, &d.st) !=
	    0) {
		e.err = errno;
		return false;
	}
	v4acl::malloc_ptr<void> owned(value);
	return decode_value(value, len, d.st, d.acl, e);
}

/*
 * get()'s reads, as read_document and read_path_document make them, the
 * ACL kept for its objects to be made from; no GIL.
 */
bool
read_prepared(int fd, const char *path, bool follow, nfs4_name_source names,
    void *arg, prepared_document &d, doc_error &e)
{
	bool ok;
	if (fd >= 0) {
		ok = read_valueat(fd, "", AT_EMPTY_PATH, d, e);
	} else if (follow) {
		{
			message_capture messages;
			d.acl.reset(acl_nfs4_get_file_stat(path, &d.st));
		}
		ok = d.acl || read_valueat(AT_FDCWD, path, 0, d, e);
	} else {
		ok = read_valueat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, d, e);
	}
	return ok && prepare_document(d, names, arg, e);
}

/*
 * get(): by hand, as it is the call made once for every file; as_text
 * gives the document's bytes, written by the command's writer, instead.
 */
PyObject *
read_call(PyObject *args, PyObject *kwargs, bool as_text)
{
	static const char *keywords[] = {"path", "numeric", "verbose",
	    "follow_symlinks", nullptr};
	PyObject *target;
	int numeric = 0, verbose = 0, follow = 1;
	if (!PyArg_ParseTupleAndKeywords(args, kwargs,
	        as_text ? "O|$ppp:document" : "O|$ppp:get",
	        const_cast<char **>(keywords), &target, &numeric, &verbose,
	        &follow))
		return nullptr;
	file_arg a;
	if (!convert(target, a))
		return nullptr;
	doc_error e;
	bool ok;
	const int options = format_options(numeric, verbose);
	if (!as_text) {
		thread_local prepared_document d;
		d.path = a.path.c_str();
		d.options = options;
		PyThreadState *state = PyEval_SaveThread();
		ok = read_prepared(a.is_fd ? a.fd : -1, a.path.c_str(), follow,
		    recent_names, nullptr, d, e);
		PyEval_RestoreThread(state);
		PyObject *doc = ok ? document_object(d) : nullptr;
		d.acl.reset();
		d.path = nullptr;
		if (ok)
			return doc;
		PyObject *exc = os_error(e, a.filename.ptr());
		if (exc != nullptr) {
			PyErr_SetObject(reinterpret_cast<PyObject *>(
			                    Py_TYPE(exc)),
			    exc);
			Py_DECREF(exc);
		}
		return nullptr;
	}
	output_buffer &out = thread_buffer();
	Py_BEGIN_ALLOW_THREADS if (a.is_fd) ok =
	    read_document(a.fd, "", AT_EMPTY_PATH, a.path.c_str(), options,
	        recent_names, nullptr, out, e);
	else if (follow) ok = read_path_document(a.path.c_str(), options,
	    recent_names, nullptr, out, e);
	else ok = read_document(AT_FDCWD, a.path.c_str(), AT_SYMLINK_NOFOLLOW,
	    a.path.c_str(), options, recent_names, nullptr, out, e);
	Py_END_ALLOW_THREADS if (!ok)
	{
		PyObject *exc = os_error(e, a.filename.ptr());
		if (exc != nullptr) {
			PyErr_SetObject(reinterpret_cast<PyObject *>(
			                    Py_TYPE(exc)),
			    exc);
			Py_DECREF(exc);
		}
		return nullptr;
	}
	return PyBytes_FromStringAndSize(out.data,
	    static_cast<Py_ssize_t>(out.len));
}

PyObject *
py_get(PyObject *, PyObject *args, PyObject *kwargs)
{
	return read_call(args, kwargs, false);
}

PyObject *
py_document(PyObject *, PyObject *args, PyObject *kwargs)
{
	return read_call(args, kwargs, true);
}

/* A function taking keywords, as PyMethodDef holds it. */
PyCFunction
as_method(PyCFunctionWithKeywords f)
{
	return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef read_defs[] = {
    {"get", as_method(py_get), METH_VARARGS | METH_KEYWORDS,
        "get($module, /, path, *, numeric=False, verbose=False, follow_symlinks=True)\n--\n\n"
        "The document that ``getnfs4acl -j`` (with -n for numeric, -v for verbose)\n"
        "prints for path, as json.loads gives it, key order included.  path is a\n"
        "str, bytes or os.PathLike, or an open file descriptor (its document's\n"
        "\"path\" is then \"/dev/fd/N\").  The value and the status come through one\n"
        "descriptor of the file.  With follow_symlinks false, a symbolic link is\n"
        "not followed: OSError ELOOP.  numeric leaves the names of named principals\n"
        "out (\"who\"); verbose spells every permission and flag.\n"
        "\n"
        "Raises OSError: errno ENODATA for a file without an ACL, EINVAL for a\n"
        "stored value that is not valid, EILSEQ for a path that JSON cannot carry\n"
        "(not UTF-8), and the system call's errno otherwise.\n"},
    {"document", as_method(py_document), METH_VARARGS | METH_KEYWORDS,
        "document(path, *, numeric=False, verbose=False, "
        "follow_symlinks=True): the JSON text of the document of get(), "
        "as bytes"},
};

/* --- walk ---------------------------------------------------------------- */

/* One step of a walk: a file's document, or a failure about a file. */
struct walk_item {
	std::string path;
	bool ok = false;
	prepared_document doc; /* its path set from path when used */
	doc_error e;
};

/*
 * getnfs4acl -R over one operand: the operand, then what is beneath it
 * when it is a directory, read by the command's walk.  Items are made
 * without the GIL, one caller at a time.
 */
class walker {
public:
	walker(file_arg a, bool numeric, bool verbose, bool follow) :
	    top_(std::move(a.path)), bytes_(a.bytes),
	    options_(format_options(numeric, verbose)), follow_(follow)
	{
	}

	py::object next()
	{
		walk_item item;
		bool have;
		{
			py::gil_scoped_release release;
			std::lock_guard<std::mutex> lock(mutex_);
			have = produce(item);
		}
		if (!have)
			throw py::stop_iteration();
		py::object path = path_object(item.path);
		if (!item.ok) {
			PyObject *exc = os_error(item.e, path.ptr());
			if (exc == nullptr)
				throw py::error_already_set();
			return py::make_tuple(path, py::none(),
			    py::reinterpret_steal<py::object>(exc));
		}
		item.doc.path = item.path.c_str();
		PyObject *doc = document_object(item.doc);
		if (doc == nullptr)
			throw py::error_already_set();
		return py::make_tuple(path,
		    py::reinterpret_steal<py::object>(doc), py::none());
	}

private:
	py::object path_object(const std::string &p) const
	{
		PyObject *o = bytes_ ?
		    PyBytes_FromStringAndSize(p.data(),
		        static_cast<Py_ssize_t>(p.size())) :
		    PyUnicode_DecodeFSDefaultAndSize(p.data(),
		        static_cast<Py_ssize_t>(p.size()));
		if (o == nullptr)
			throw py::error_already_set();
		return py::reinterpret_steal<py::object>(o);
	}

	void fail(const std::string &path, int err, std::string why = {})
	{
		walk_item item;
		item.path = path;
		item.e.err = err;
		item.e.why = std::move(why);
		pending_.push_back(std::move(item));
	}

	static std::string list_failure(int err)
	{
		return std::string("cannot read the directory: ") +
		    strerror(err);
	}

	/* The next item, or false at the end. */
	bool produce(walk_item &item)
	{
		while (pending_.empty() && stage_ != stage::done)
			step();
		if (pending_.empty())
			return false;
		item = std::move(pending_.front());
		pending_.pop_front();
		return true;
	}

	void step()
	{
		switch (stage_) {
		case stage::operand: {
			walk_item item;
			item.path = top_;
			item.doc.path = item.path.c_str();
			item.doc.options = options_;
			item.ok = read_prepared(-1, top_.c_str(), follow_,
			    walk_names::lookup, &names_, item.doc, item.e);
			pending_.push_back(std::move(item));
			stage_ = stage::open;
			break;
		}
		case stage::open:
			stage_ = open_beneath() ? stage::beneath : stage::done;
			break;
		case stage::beneath:
			if (!next_beneath()) {
				walk_->end();
				walk_.reset();
				stage_ = stage::done;
			}
			break;
		case stage::done:
			break;
		}
	}

	/* As getnfs4acl -R goes beneath an operand; false: nothing to. */
	bool open_beneath()
	{
		int fd = open(top_.c_str(),
		    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC |
		        (follow_ ? 0 : O_NOFOLLOW));
		if (fd < 0) {
			/* Not a directory, or not there: nothing beneath. */
			int err = errno;
			struct stat st;
			int r = follow_ ? stat(top_.c_str(), &st) :
			                  lstat(top_.c_str(), &st);
			if (err != ENOTDIR && r == 0 && S_ISDIR(st.st_mode))
				fail(top_, err, list_failure(err));
			return false;
		}
		/* Other threads resolve paths: the walk must not chdir. */
		walk_ = std::make_unique<tree_walk>(fd, top_, false);
		if (int err = walk_->list_error(); err != 0) {
			fail(top_, err, list_failure(err));
			return false;
		}
		return true;
	}

	bool next_beneath()
	{
		walked_file f;
		if (!walk_->next(f))
			return false;
		if (f.failed != walked_file::none) {
			fail(f.path, f.err);
		} else {
			walk_item item;
			item.path = f.path;
			item.doc.path = item.path.c_str();
			item.doc.options = options_;
			item.doc.st = f.st;
			item.ok = decode_value(f.value, f.len, f.st,
			              item.doc.acl, item.e) &&
			    prepare_document(item.doc, walk_names::lookup,
			        &names_, item.e);
			pending_.push_back(std::move(item));
		}
		if (f.list_err != 0)
			fail(f.path, f.list_err, list_failure(f.list_err));
		return true;
	}

	enum class stage { operand, open, beneath, done };

	std::mutex mutex_;
	std::string top_;
	bool bytes_;
	int options_;
	bool follow_;
	stage stage_ = stage::operand;
	std::unique_ptr<tree_walk> walk_;
	walk_names names_;
	std::deque<walk_item> pending_;
};

/* --- entries and changes ------------------------------------------------- */

/* The entry list ("acl") of a document as written for acl. */
py::object
entry_list(const nfs4_acl *acl, bool numeric, bool verbose)
{
	if (acl->naces == 0)
		return py::list();
	output_buffer out;
	doc_error e;
	if (!write_acl_document(out, acl, format_options(numeric, verbose),
	        e)) {
		if (e.err == ENOMEM)
			throw std::bad_alloc();
		raise_value("an entry cannot be written: " + reason(e));
	}
	PyObject *doc = json_to_python(out.view());
	if (doc == nullptr)
		throw py::error_already_set();
	py::object d = py::reinterpret_steal<py::object>(doc);
	return d["acl"];
}

/*
 * The ACL of a document (JSON text that v4acl/__init__.py made from the
 * caller's dict), read by the restore reader: every field checked, for a
 * directory; its acl_flags as the document gives them.
 */
v4acl::acl_ptr
read_given(const std::string &text)
{
	restore_item item;
	std::string why;
	if (!read_restore_document(text, item, why))
		raise_value(why);
	if (!item.fault.empty())
		raise_value(item.fault);
	message_capture messages;
	v4acl::acl_ptr acl(acl_nfs4_xattr_load(item.value.data(),
	    static_cast<uint32_t>(item.value.size()), 1));
	if (!acl) {
		if (errno == ENOMEM)
			throw std::bad_alloc();
		raise_value(messages.first().empty() ? "bad entries" :
		                                       messages.first());
	}
	return acl;
}

const char *
field_name(nfs4_entry_field f)
{
	switch (f) {
	case NFS4_ENTRY_NONE:
		return "entry";
	case NFS4_ENTRY_TAG:
		return "tag";
	case NFS4_ENTRY_QUALIFIER:
		return "who";
	case NFS4_ENTRY_PERMISSIONS:
		return "perms";
	case NFS4_ENTRY_FLAGS:
		return "flags";
	case NFS4_ENTRY_TYPE:
		return "type";
	case NFS4_ENTRY_ID:
		return "id";
	}
	return "entry";
}

/* "FIELD: what is wrong 'TOKEN' in entry 'ENTRY'" */
std::string
describe(const std::string &text, const nfs4_text_fault &f)
{
	auto piece = [&text](size_t off, size_t len) {
		return off <= text.size() ? text.substr(off, len) :
		                            std::string();
	};
	const std::string token = piece(f.token_offset, f.token_length);
	std::string what;
	switch (f.reason) {
	case NFS4_FAULT_NO_ENTRY:
		return "no entry in the text";
	case NFS4_FAULT_MISSING:
		what = "missing";
		break;
	case NFS4_FAULT_INVALID_WORD:
		what = "unknown word '" + token + "'";
		break;
	case NFS4_FAULT_INVALID_LETTER:
		what = "unknown letter '" + token + "'";
		break;
	case NFS4_FAULT_INVALID_NUMBER:
		what = "bad id '" + token + "'";
		break;
	case NFS4_FAULT_UNKNOWN_USER:
		what = "unknown user '" + token + "'";
		break;
	case NFS4_FAULT_UNKNOWN_GROUP:
		what = "unknown group '" + token + "'";
		break;
	case NFS4_FAULT_TOO_MANY_FIELDS:
		what = "more fields than an entry has '" + token + "'";
		break;
	case NFS4_FAULT_NUL:
		what = "a NUL byte";
		break;
	default:
		what = "not valid";
		break;
	}
	return std::string(field_name(f.field)) + ": " + what + " in entry '" +
	    piece(f.entry.offset, f.entry.length) + "'";
}

py::object
parse(const std::string &text, bool is_dir, bool numeric, bool verbose)
{
	if (text.find('\0') != std::string::npos)
		raise_value("embedded null character");
	v4acl::acl_ptr acl(nfs4_acl_new(is_dir ? 1 : 0));
	if (!acl)
		throw std::bad_alloc();
	nfs4_text_fault fault{};
	int r;
	{
		message_capture messages;
		r = nfs4_acl_add_list_ex(acl.get(), text.c_str(), &fault);
	}
	if (r != 0) {
		if (fault.reason == NFS4_FAULT_SYSTEM) {
			doc_error e{fault.error, {}};
			raise_os(e, py::none());
		}
		raise_value(describe(text, fault));
	}
	/* The parser takes inheritance flags whatever the ACL is for. */
	std::string why;
	if (!acl_fits(acl.get(), is_dir, why))
		raise_value(why);
	return entry_list(acl.get(), numeric, verbose);
}

py::object
trivial(uint32_t mode, bool is_dir, bool numeric, bool verbose)
{
	v4acl::acl_ptr acl(nfs4_acl_new(is_dir ? 1 : 0));
	if (!acl)
		throw std::bad_alloc();
	message_capture messages;
	if (!calculate_inherited_acl(nullptr, acl.get(), mode & 07777, false,
	        is_dir ? 1 : 0))
		throw std::bad_alloc();
	return entry_list(acl.get(), numeric, verbose);
}

py::object
inherit(const std::string &parent_text, bool is_dir, bool numeric, bool verbose)
{
	v4acl::acl_ptr parent = read_given(parent_text);
	v4acl::acl_ptr acl(nfs4_acl_new(is_dir ? 1 : 0));
	if (!acl)
		throw std::bad_alloc();
	message_capture messages;
	if (!calculate_inherited_acl(parent.get(), acl.get(), 0, true,
	        is_dir ? 1 : 0))
		throw std::bad_alloc();
	return entry_list(acl.get(), numeric, verbose);
}

/*
 * set(): checked whole before the file is opened; then the file's value
 * read, compared and written through one descriptor by setnfs4acl's
 * commit, as setnfs4acl --set does.
 */
void
set(const py::handle &target, const std::string &text, bool has_flags,
    bool follow)
{
	file_arg a = convert(target);
	v4acl::acl_ptr acl = read_given(text);
	flag_rule rule;
	rule.words_given = has_flags;
	rule.words = acl->acl_flags & ACL_FLAG_NFS41;

	doc_error e;
	std::string why;
	bool invalid = false;
	{
		py::gil_scoped_release release;
		message_capture messages;
		set_target t;
		/* A descriptor's file is opened anew for writing through. */
		const std::string opened =
		    a.is_fd ? "/proc/self/fd/" + std::to_string(a.fd) : a.path;
		if (t.open(AT_FDCWD, opened.c_str(), !follow && !a.is_fd) !=
		        0 ||
		    (t.read_value() != 0 && errno != ENODATA)) {
			e.err = errno;
		} else if (!acl_fits(acl.get(), t.is_dir(), why)) {
			invalid = true;
		} else {
			acl->is_dir = t.is_dir() ? 1 : 0;
			uint32_t flags = 0;
			if (t.has_value())
				nfs4_xattr_flags(t.value().data(),
				    t.value().size(), &flags);
			acl->acl_flags = flags;
			errno = 0;
			if (!commit(t, a.path, acl.get(), rule, commit_mode{},
			        why)) {
				e.err = errno != 0 ? errno : EIO;
				e.why = why;
			}
		}
	}
	if (invalid)
		raise_value(why);
	if (e.err != 0)
		raise_os(e, a.filename);
}

} // namespace

PYBIND11_MODULE(_v4acl, m)
{
	m.doc() = "libv4acl for Python; see the v4acl package.";
	m.attr("VERSION") = V4ACL_VERSION;

	for (PyMethodDef &def : read_defs) {
		PyObject *f =
		    PyCFunction_NewEx(&def, nullptr, m.attr("__name__").ptr());
		if (f == nullptr)
			throw py::error_already_set();
		m.attr(def.ml_name) = py::reinterpret_steal<py::object>(f);
	}

	py::class_<walker>(m, "_Walk",
	    "One walk of walk(): (path, document, None) or (path, None, "
	    "OSError) for each file, in getnfs4acl -R's order.")
	    .def("__iter__", [](py::object self) { return self; })
	    .def("__next__", &walker::next);
	m.def(
	    "walk",
	    [](const py::handle &target, bool numeric, bool verbose,
	        bool follow) {
		    return std::make_unique<walker>(convert(target), numeric,
		        verbose, follow);
	    },
	    "The walk behind v4acl.walk, failures handed back rather than "
	    "raised.",
	    py::arg("path"), py::kw_only(), py::arg("numeric") = false,
	    py::arg("verbose") = false, py::arg("follow_symlinks") = true);
	m.def("set", &set,
	    "v4acl.set's work: document is the JSON text of the document to "
	    "give; has_flags, whether it names its ACL flags.",
	    py::arg("path"), py::arg("document"), py::arg("has_flags"),
	    py::arg("follow_symlinks"));
	m.def("parse", &parse, "See v4acl.parse.", py::arg("text"),
	    py::kw_only(), py::arg("is_dir") = true, py::arg("numeric") = false,
	    py::arg("verbose") = false);
	m.def("trivial", &trivial, "See v4acl.trivial.", py::arg("mode"),
	    py::arg("is_dir"), py::kw_only(), py::arg("numeric") = false,
	    py::arg("verbose") = false);
	m.def("inherit", &inherit,
	    "See v4acl.inherit; parent is the JSON text of a document.",
	    py::arg("parent"), py::arg("is_dir"), py::kw_only(),
	    py::arg("numeric") = false, py::arg("verbose") = false);
}
