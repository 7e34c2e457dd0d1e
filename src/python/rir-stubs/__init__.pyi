"""Types of the module rir.

The underscored TypedDicts name the shapes of the dict results for type
checkers only; they do not exist in the module (import them under
`typing.TYPE_CHECKING`). A list argument takes any sequence but a str: a str
type-checks as a sequence of texts, and the call refuses it.
"""

from collections.abc import Sequence
from typing import NotRequired, SupportsIndex, TypedDict, final

__all__ = ["YX", "hash"]

_PendingFiles = TypedDict("_PendingFiles", {"pending": int, "files": list[str]})
_DeleteResult = TypedDict("_DeleteResult", {"pending": int, "deleted_items": list[tuple[str, str | None]]})
_EraseResult = TypedDict("_EraseResult", {"erase_paths": list[str], "unable_to_delete_files": list[str]})
_StatusItem = TypedDict(
    "_StatusItem",
    {
        "arc_file": str,
        "client_file": NotRequired[str],
        "self_edit_pending": NotRequired[int],
        "self_edit_op": NotRequired[str],
        "other_edit_pending_list": NotRequired[list[int]],
        "other_edit_op_list": NotRequired[list[str]],
        "self_lock_pending": NotRequired[int],
        "other_lock_pending": NotRequired[int],
        "current version": NotRequired[int],
        "version count": NotRequired[int],
        "sync time": NotRequired[str],
        "hash": NotRequired[str],
        "size": NotRequired[int],
        "current_change": NotRequired[int],
        "submit_time": NotRequired[str],
        "last_is_deleted": NotRequired[bool],
    },
)
_SyncedFile = TypedDict("_SyncedFile", {"arc": str, "local": str, "version": str})
_SubmitResult = TypedDict("_SubmitResult", {"change": int, "file_list": list[str]})
_ShelvedFiles = TypedDict("_ShelvedFiles", {"pending": int, "shelved_files": list[str]})
_ShelvedFile = TypedDict("_ShelvedFile", {"arc": str, "local": str})
_FoundFile = TypedDict("_FoundFile", {"file": str, "latest_is_deleted": bool})
_HistoryVersion = TypedDict(
    "_HistoryVersion",
    {
        "file": str,
        "version": int,
        "action": str | None,
        "change": int | None,
        "time": str,
        "submitted_user": str | None,
        "size": int | None,
        "description": str | None,
    },
)
_ChangeEdit = TypedDict("_ChangeEdit", {"updated_changes": list[int], "desc": str})
_ChangeDelete = TypedDict("_ChangeDelete", {"deleted_pending_list": list[int]})
_ChangeList = TypedDict("_ChangeList", {"change_list": list[int]})
_ChangeStatus = TypedDict(
    "_ChangeStatus",
    {
        "change": int,
        "status": NotRequired[str],
        "user": NotRequired[str],
        "host": NotRequired[str],
        "workspace": NotRequired[str],
        "desc": NotRequired[str],
        "time": NotRequired[str],
    },
)
_ChangeFiles = TypedDict(
    "_ChangeFiles",
    {
        "change": int,
        "user": str,
        "host": str,
        "workspace": str,
        "desc": str | None,
        "time": int | None,
        "change_file_list": list[tuple[str | None, int | None, str | None]],
    },
)
_PendingList = TypedDict("_PendingList", {"pending": int, "file_list": list[str]})
_PendingFileInfo = TypedDict(
    "_PendingFileInfo",
    {
        "change": int,
        "user": str,
        "host": str,
        "workspace": str,
        "description": NotRequired[str],
        "time": NotRequired[str],
        "file_list": list[str],
    },
)
_User = TypedDict(
    "_User",
    {
        "name": str,
        "fullname": str,
        "email": str,
        "description": str,
        "group": str,
        "user": str,
        "host": str,
        "time": str,
    },
)
_Group = TypedDict(
    "_Group",
    {"name": str, "email": str, "description": str, "group": str, "user": str, "host": str, "time": str},
)
_Privilege = TypedDict(
    "_Privilege",
    {
        "id": int,
        "group_name": str,
        "permission": str,
        "path": str,
        "comment": str,
        "user": str,
        "host": str,
        "time": str,
    },
)
_Workspace = TypedDict(
    "_Workspace",
    {
        "name": str,
        "root": str,
        "mapping": str,
        "description": str,
        "lock": bool,
        "user": str,
        "host": str,
        "time": str,
    },
)
_ServerInfo = TypedDict(
    "_ServerInfo",
    {
        "ser_version": str,
        "ip_port": str,
        "arc_root": str,
        "hash_data_root": str,
        "login_expired_time minutes": int,
        "login_failed_tolerance": int,
        "login_failed_sleep": int,
        "password_min_length": int,
        "server_online_time": str,
    },
)

@final
class YX:
    def __new__(cls, port: str = "", user: str = "", workspace: str = "", password: str = "") -> YX: ...
    @property
    def port(self) -> str: ...
    @port.setter
    def port(self, value: str) -> None: ...
    @property
    def user(self) -> str: ...
    @user.setter
    def user(self, value: str) -> None: ...
    @property
    def workspace(self) -> str: ...
    @workspace.setter
    def workspace(self, value: str) -> None: ...
    @staticmethod
    def new_with_default() -> YX: ...
    def connect(self) -> None: ...
    def add(self, path_list: Sequence[str] = [], rgx: str = "", pending: SupportsIndex = -1) -> _PendingFiles: ...
    def delete(self, path_list: Sequence[str] = [], rgx: str = "", pending: SupportsIndex = -1) -> _DeleteResult: ...
    def edit(self, path_list: Sequence[str] = [], rgx: str = "", pending: SupportsIndex = -1) -> _PendingFiles: ...
    def erase(self, path_list: Sequence[str] = [], rgx: str = "") -> _EraseResult: ...
    def change_new(self, desc: str = "Generated by default.") -> int: ...
    def change_edit(
        self, change_list: Sequence[SupportsIndex] = [], desc: str = "Generated by default."
    ) -> _ChangeEdit: ...
    def change_delete(self, change_list: Sequence[SupportsIndex] = []) -> _ChangeDelete: ...
    def change_list(
        self,
        status: SupportsIndex = 1,
        query_user: str = "",
        query_workspace: str = "",
        query_host: str = "",
        max_number: SupportsIndex = 500,
        offset: SupportsIndex = 0,
        descending: bool = False,
    ) -> _ChangeList: ...
    def change_list_status(self, change_list: Sequence[SupportsIndex]) -> list[_ChangeStatus]: ...
    def changelist_query(self, change_list: Sequence[SupportsIndex]) -> list[_ChangeFiles]: ...
    def find(
        self,
        name: str = "",
        path: str = "",
        include_deleted: bool = False,
        rgx: str = "",
        max_number: SupportsIndex = 500,
        descending: bool = False,
    ) -> list[_FoundFile]: ...
    def group_add(
        self, grp_name: str = "", email: str | None = None, desc: str | None = None, groups: str | None = None
    ) -> str: ...
    def group_delete(self, grp_name: str) -> str: ...
    def group_edit(
        self, grp_name: str = "", email: str | None = None, desc: str | None = None, groups: str | None = None
    ) -> str: ...
    def group_query(self, grp_name: str) -> _Group: ...
    def group_list(self) -> list[_Group]: ...
    def history(
        self, file: str = "", max_number: SupportsIndex = 500, offset: SupportsIndex = 0, descending: bool = False
    ) -> list[_HistoryVersion]: ...
    def info(self) -> _ServerInfo: ...
    def lock(
        self, path_list: Sequence[str] = [], pending_list: Sequence[SupportsIndex] = [], rgx: str = ""
    ) -> list[str]: ...
    def login(self, passwd: str = "") -> str: ...
    def logout(self) -> str: ...
    def ls(
        self,
        path_list: Sequence[str] = [],
        ls_dir: bool = False,
        recur: bool = False,
        include_deleted: bool = False,
        rgx: str = "",
    ) -> list[str]: ...
    def pending(
        self,
        path_list: Sequence[str] = [],
        pendinglist: Sequence[SupportsIndex] = [],
        new_pending: SupportsIndex = -1,
        rgx: str = "",
    ) -> _PendingList: ...
    def pendinglist_query(self, pending_list: Sequence[SupportsIndex]) -> list[_PendingFileInfo]: ...
    def privilege_add(self, group_name: str, permission: str, path: str, comment: str) -> str: ...
    def privilege_edit(self, id: SupportsIndex, group_name: str, permission: str, path: str, comment: str) -> str: ...
    def privilege_delete_by_id(self, id: SupportsIndex) -> str: ...
    def privilege_query_by_id(self, id: SupportsIndex) -> _Privilege: ...
    def privilege_list(self) -> list[_Privilege]: ...
    def revert(
        self, path_list: Sequence[str] = [], pending_list: Sequence[SupportsIndex] = [], rgx: str = ""
    ) -> list[tuple[str, str | None]]: ...
    def shelve_add(self, pending: SupportsIndex = -1, path_list: Sequence[str] = [], rgx: str = "") -> list[str]: ...
    def shelve_query(self, pending_list: Sequence[SupportsIndex] = [], rgx: str = "") -> list[_ShelvedFiles]: ...
    def shelve_delete(self, pending: SupportsIndex = -1, path_list: Sequence[str] = [], rgx: str = "") -> list[str]: ...
    def shelve_get(
        self,
        pending: SupportsIndex = -1,
        path_list: Sequence[str] = [],
        rgx: str = "",
        shelve_override: bool = False,
    ) -> list[_ShelvedFile]: ...
    def status(self, path_list: Sequence[str] = [], rgx: str = "") -> list[_StatusItem]: ...
    def submit(
        self, path_list: Sequence[str] = [], desc: str = "", rgx: str = "", pending: SupportsIndex = -1
    ) -> _SubmitResult: ...
    def sync(
        self,
        path_list: Sequence[str] = [],
        change_list: Sequence[SupportsIndex] = [],
        force: bool = False,
        rgx: str = "",
    ) -> list[_SyncedFile]: ...
    def unlock(
        self,
        path_list: Sequence[str] = [],
        pending_list: Sequence[SupportsIndex] = [],
        force: bool = False,
        rgx: str = "",
    ) -> list[str]: ...
    def user_add(
        self,
        username: str,
        fullname: str | None = None,
        passwd: str | None = None,
        groups: str | None = None,
        email: str | None = None,
        desc: str | None = None,
    ) -> str: ...
    def user_delete(self, username: str) -> str: ...
    def user_edit(
        self,
        username: str = "",
        fullname: str | None = None,
        passwd: str | None = None,
        new_passwd: str | None = None,
        groups: str | None = None,
        email: str | None = None,
        desc: str | None = None,
    ) -> str: ...
    def user_query(self, username: str) -> _User: ...
    def user_list(self) -> list[_User]: ...
    def workspace_add(self, name: str, root: str, mapping: str, desc: str, lock: SupportsIndex) -> str: ...
    def workspace_delete(self, name: str) -> str: ...
    def workspace_edit(
        self,
        name: str = "",
        new_name: str = "",
        root: str = "",
        mapping: str = "",
        desc: str = "",
        lock: SupportsIndex = -1,
    ) -> str: ...
    def workspace_query(self, name: str) -> _Workspace: ...
    def workspace_list(
        self, max_number: SupportsIndex = 500, offset: SupportsIndex = 0, descending: bool = False
    ) -> list[_Workspace]: ...

def hash(file_path: str = "", method: str = "sha256") -> str: ...
