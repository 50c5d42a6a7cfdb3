import type { ReactNode } from "react";
import { ModalDialog } from "../../components/ModalDialog";
import { useI18n } from "../../i18n/i18n";
import "../../theme/catalog.css";
import "../../theme/settings.css";

/** A modal named by its visible title, with its buttons at the foot. */
export function AppDialog({
  title,
  onCancel,
  children,
  actions,
}: {
  title: string;
  onCancel(): void;
  children?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <ModalDialog label={title} onCancel={onCancel}>
      <h2 className="modal__title">{title}</h2>
      {children}
      {actions && <div className="modal__foot">{actions}</div>}
    </ModalDialog>
  );
}

/** A failure's dialog: its title and a close button. */
export function ErrorDialog({ title, onClose }: { title: string; onClose(): void }) {
  const { t } = useI18n();
  return (
    <AppDialog
      title={title}
      onCancel={onClose}
      actions={
        <button type="button" className="btn" onClick={onClose}>
          {t("topbar.close")}
        </button>
      }
    />
  );
}
