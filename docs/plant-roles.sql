-- The rights of the panels on the plant's server (docs/scale-out.md, "Roles and rights").
--
-- Run it connected to the plant's database as the role that owns the tables, after
-- `tolvaric-presets create` made them, and again after a `create` of a later version:
--
--   psql --set ON_ERROR_STOP=1 --dbname=plant --username=tolvaric_owner --file=plant-roles.sql
--
-- It grants to the group role tolvaric_panel, which a superuser (or a role with CREATEROLE) makes once:
--
--   CREATE ROLE tolvaric_panel NOLOGIN;
--   CREATE ROLE panel_l1_1 LOGIN PASSWORD '...' IN ROLE tolvaric_panel;   -- one login per panel
--
-- A panel's role can then read the definitions and change the six definition columns of existing rows
-- (what a save writes; `SELECT ... FOR UPDATE` of a save needs that right too), and read and append to
-- the audit trail, only rows of its own (row-level security of the schema: each row names the role that
-- appended it). It cannot add or delete definitions, change their machine type or variable, touch the
-- version row but through the trigger, make or drop tables, or change, delete or empty the audit trail;
-- it saves, overwrites and deletes recipes.
-- The statements only grant and revoke: running the file again changes nothing.

BEGIN;

-- Nothing for everyone: a role sees this schema only through a grant below.
REVOKE ALL ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO tolvaric_panel;

-- The definitions: read them, write the columns a save writes.
REVOKE ALL ON preset_defs, preset_defs_version FROM PUBLIC, tolvaric_panel;
GRANT SELECT ON preset_defs, preset_defs_version TO tolvaric_panel;
GRANT UPDATE (offset_or_bitno, pass, abs_min, abs_max, min, max) ON preset_defs TO tolvaric_panel;

-- The version row is raised by the trigger's function, which runs with its owner's rights (SECURITY
-- DEFINER); nobody calls it otherwise.
REVOKE ALL ON FUNCTION preset_defs_changed() FROM PUBLIC;

-- The audit trail: append, and read (a forwarder asks for the highest id the server holds of its store).
-- No UPDATE, DELETE or TRUNCATE; the triggers refuse them from any role, the owner's included.
REVOKE ALL ON audit_entries, audit_outcomes FROM PUBLIC, tolvaric_panel;
GRANT SELECT, INSERT ON audit_entries, audit_outcomes TO tolvaric_panel;
REVOKE ALL ON FUNCTION audit_never_changed() FROM PUBLIC;

-- The recipes: the operators of every panel save, overwrite and delete them (at [Recipes] Level). The
-- tables are made by `tolvaric-presets create`; a panel's role cannot make them.
REVOKE ALL ON recipe_schema, recipes, recipe_values FROM PUBLIC, tolvaric_panel;
GRANT SELECT ON recipe_schema TO tolvaric_panel;
GRANT SELECT, INSERT, UPDATE, DELETE ON recipes, recipe_values TO tolvaric_panel;
GRANT USAGE ON SEQUENCE recipes_id_seq TO tolvaric_panel;

COMMIT;
